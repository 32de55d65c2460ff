// Browsing a folder on a slow medium (a memory card, a share): the file of
// the entry the user is on is read before any look-ahead, a pre-empted read
// goes on where it stopped, a read that never returns holds up neither the
// list nor another entry, the GUI thread never stats a file, and a small
// embedded image is shown as a placeholder thumbnail while a file takes long to read. The medium is
// the reading stage's own seam: a hook run before every read, which sleeps
// as a slow link does or blocks as a share that stopped answering does.
#include "codecs/JpegHead.h"
#include "decode/EmbeddedPreview.h"
#include "files/FileStamp.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/PreviewCache.h"
#include "support/JobInbox.h"
#include "support/JpegFiles.h"
#include "support/KepoTest.h"
#include "support/ListWindowTest.h"
#include "support/SlowFs.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

kepo::DecodePipeline &pipeline() { return kepo::DecodePipeline::instance(); }

using Clock = std::chrono::steady_clock;

// Every read the reading stage made, in order, and the medium it met.
struct Medium
{
    struct Read
    {
        QByteArray path;
        qint64 offset, length;
    };
    std::mutex mutex;
    std::condition_variable released;
    std::vector<Read> reads;
    double bytesPerMs = 0;          // 0: as fast as the disk
    std::set<QByteArray> hang;      // reads of these files never come back until released
    std::multiset<QByteArray> hung; // the files of those waiting now
    bool release = false;

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reads.size();
    }
    std::vector<Read> since(size_t from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return {reads.begin() + qint64(std::min(from, reads.size())), reads.end()};
    }
    bool is_hung()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !hung.empty();
    }
    size_t hung_reads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hung.size();
    }
    // Reads of `path` the medium was asked for since the `from`th (not its opens).
    int reads_of(const QByteArray &path, size_t from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::count_if(reads.begin() + qint64(std::min(from, reads.size())), reads.end(),
                                 [&](const Read &r) { return r.path == path && r.length > 0; }));
    }
    void let_go()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
            hang.clear();
        }
        released.notify_all();
    }
};

// Never freed: a hung read may still be waiting in it when the program ends.
Medium *g_medium = new Medium;

void on_read(const QByteArray &path, qint64 offset, qint64 length)
{
    std::unique_lock<std::mutex> lock(g_medium->mutex);
    g_medium->reads.push_back({path, offset, length});
    if (length > 0 && g_medium->hang.count(path) > 0) {
        const auto waiting = g_medium->hung.insert(path);
        g_medium->released.wait(lock, [] { return g_medium->release; });
        g_medium->hung.erase(waiting);
    }
    const double rate = g_medium->bytesPerMs;
    lock.unlock();
    // A few milliseconds a call, then the bytes at the link's speed.
    if (rate > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + qint64(1000.0 * double(length) / rate)));
}

// Where each file was stat'ed; the stats made off the GUI thread, in
// order, a stat of `hang` never coming back until released.
std::atomic<int> g_guiLooks{0}, g_otherLooks{0};
QThread *g_guiThread = nullptr;
struct Looks
{
    std::mutex mutex;
    std::condition_variable released;
    std::vector<QByteArray> made;
    QByteArray hang;
    bool hung = false;
    bool release = false;

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return made.size();
    }
    std::vector<QByteArray> since(size_t from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return {made.begin() + qint64(std::min(from, made.size())), made.end()};
    }
    bool is_hung()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return hung;
    }
    void hang_on(const QByteArray &path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hang = path;
        release = false;
    }
    void let_go()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hang.clear();
            release = true;
        }
        released.notify_all();
    }
};
// Never freed: a hung stat may still be waiting in it when the program ends.
Looks *g_looks = new Looks;
void on_look(const QByteArray &path)
{
    if (QThread::currentThread() == g_guiThread) {
        ++g_guiLooks;
        return;
    }
    ++g_otherLooks;
    std::unique_lock<std::mutex> lock(g_looks->mutex);
    g_looks->made.push_back(path);
    if (path == g_looks->hang) {
        g_looks->hung = true;
        g_looks->released.wait(lock, [] { return g_looks->release; });
        g_looks->hung = false;
    }
}

QImage g_standIn;
std::atomic<int> g_standInReads{0};

// What each preview window showed once it was opened.
struct Opened
{
    QString file;
    QSize pixmap, window;
    bool seen = false; // false: the window went before it could be looked at
};

class OpenWatch : public QObject
{
public:
    OpenWatch() { qApp->installEventFilter(this); }
    ~OpenWatch() override { qApp->removeEventFilter(this); }
    std::vector<Opened> opened;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *v = qobject_cast<QImageViewer2 *>(watched)) {
                // Shown from inside open(): looked at once open() is done.
                opened.push_back({v->fileName, {}, {}, false});
                QPointer<QImageViewer2> viewer = v;
                const size_t at = opened.size() - 1;
                QMetaObject::invokeMethod(
                    this,
                    [this, viewer, at] {
                        if (viewer)
                            opened[at] = {viewer->fileName, viewer->imageLabel->pixmap(Qt::ReturnByValue).size(),
                                          viewer->size(), true};
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestSlowRead : public kepotest::ListWindowTest
{
    Q_OBJECT
    static constexpr int kFiles = 10;

    QString file(int row) const { return folder + list->item(row)->text(); }
    QByteArray native(int row) const { return QFile::encodeName(file(row)); }
    bool shows(int row) const { return u->view2 && u->view2->fileName == file(row); }
    bool shows_pixels(int row) const
    {
        return shows(row) && !u->view2->imageLabel->pixmap(Qt::ReturnByValue).isNull()
               && u->view2->imageSize == QSize(1800, 1200);
    }
    void key(Qt::Key k)
    {
        QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, k, Qt::NoModifier, QString(), true));
    }
    // Reads until the read queue has measured the medium as it is now.
    void measure_the_medium(double bytesPerMs)
    {
        {
            std::lock_guard<std::mutex> lock(g_medium->mutex);
            g_medium->bytesPerMs = bytesPerMs;
        }
        for (int i = 0; i < 4; ++i) {
            kepotest::JobInbox inbox;
            auto job = std::make_shared<kepo::DecodeJob>();
            job->path = native(i);
            job->mailbox = inbox.mailbox;
            pipeline().schedule({{job, 0}});
            QTRY_COMPARE(inbox.jobs.size(), size_t(1));
        }
    }
    // The share's listing in a fresh list window, its first entry shown and
    // the work that started done. The share is slow by itself: no read hook.
    void list_the_share(const kepotest::SlowFs &fs)
    {
        pipeline().set_read_hook(nullptr);
        QVERIFY(open_list_window(fs.path() + "/"));
        QTRY_COMPARE(list->count(), kFiles);
        list->setCurrentRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(u->view2 && u->view2->fileName == fs.path() + "/" + list->item(0)->text(), 20000);
        QVERIFY(u->previews.wait_idle(30000));
    }

private slots:
    void initTestCase()
    {
        qputenv("KEPO_DECODE_THREADS", "2");
        g_guiThread = QThread::currentThread();
        pipeline().set_read_hook(on_read);
        kepo::FileStamp::set_observer(on_look);
        folder = dir.path() + "/card/";
        QVERIFY(QDir().mkpath(folder));
        // Photo-like JPEGs of about a megabyte each.
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(kepotest::make_image(folder + QString("p%1.jpg").arg(i), 1800, 1200, "JPG", 95));
        QVERIFY(QFileInfo(folder + "p0.jpg").size() > 2 * kepo::DecodePipeline::kHeadBytes);
        g_standIn = QImage(48, 32, QImage::Format_RGB32);
        g_standIn.fill(Qt::red);
        pipeline().set_stand_in_reader([](const QByteArray &head, qint64) {
            ++g_standInReads;
            return head.startsWith("\xFF\xD8") ? g_standIn : QImage();
        });
    }
    void init()
    {
        {
            std::lock_guard<std::mutex> lock(g_medium->mutex);
            g_medium->bytesPerMs = 0;
        }
        QVERIFY(open_list_window(folder));
        QCOMPARE(list->count(), kFiles);
    }
    void cleanup()
    {
        mw.reset();
        // A child run ends with its read still hung, on purpose.
        if (!qEnvironmentVariableIsSet("KEPO_SLOWREAD_CHILD")) {
            g_medium->let_go();
            kepotest::wait_reading_stage_idle();
            KEPO_VERIFY_NO_DESCRIPTOR_UNDER(dir.path());
        }
        // Back after a test that stopped before it put it back.
        g_looks->let_go();
        pipeline().set_read_hook(on_read);
        std::lock_guard<std::mutex> lock(g_medium->mutex);
        g_medium->bytesPerMs = 0;
    }

    // On the local disk no placeholder thumbnail is shown: the preview itself comes at once.
    void fast_disk_shows_no_stand_in()
    {
        measure_the_medium(0);
        QVERIFY(pipeline().lane_of(QFile::encodeName(folder)).bytesPerMs > 50 * 1000.0);
        OpenWatch watch;
        const int readsBefore = g_standInReads;
        for (int row = 4; row < kFiles; ++row) {
            list->setCurrentRow(row);
            QTRY_VERIFY(shows_pixels(row));
            QTRY_VERIFY(watch.opened.size() == size_t(row - 3) && watch.opened.back().seen);
        }
        for (const Opened &o : watch.opened)
            QVERIFY2(o.pixmap != g_standIn.size(), qPrintable(o.file));
        QCOMPARE(int(g_standInReads), readsBefore);
    }

    // A key held over a slow folder: once the list stops, the next read of
    // the read queue is the entry stopped on, to its last byte, before any file
    // ahead; then it is shown.
    void wanted_read_goes_before_the_look_ahead()
    {
        measure_the_medium(10 * 1000.0); // 10 MB/s
        const size_t start = g_medium->count();
        list->setCurrentRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(0), 20000);
        const int target = 6;
        // Marked once the list has asked for the target (this connection
        // runs after the list's own): what a loaded machine reads between
        // the key and that request is still the earlier want's.
        size_t mark = 0;
        const QMetaObject::Connection marking = connect(list, &QListWidget::currentRowChanged, list, [&](int row) {
            if (row == target)
                mark = g_medium->count();
        });
        for (int i = 0; i < target; ++i)
            key(Qt::Key_Down);
        QTRY_COMPARE(list->currentRow(), target);
        disconnect(marking);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(target), 20000);
        const qint64 size = QFileInfo(file(target)).size();
        const std::vector<Medium::Read> before = g_medium->since(start);
        mark -= start;
        // The look-ahead may have begun the target before the list got
        // there (a slow build decodes slowly and looks farther ahead); what
        // it read then, it read from the start.
        qint64 done = 0;
        for (size_t i = 0; i < mark; ++i) {
            if (before[i].path == native(target) && before[i].length > 0) {
                QCOMPARE(before[i].offset, done);
                done += before[i].length;
            }
        }
        // Until the target is read, no file ahead of it is read, and an
        // entry passed on the way only for the piece it had begun (whose
        // thread may note it a moment late).
        std::set<QByteArray> pieceTaken;
        const std::vector<Medium::Read> after = g_medium->since(start + mark);
        for (const Medium::Read &r : after) {
            if (done == size)
                break;
            if (r.path != native(target)) {
                const int row = list->row(
                    list->findItems(QFileInfo(QFile::decodeName(r.path)).fileName(), Qt::MatchExactly).value(0));
                QVERIFY2(row < target, r.path.constData());
                // An open comes with the file's first piece, in one step.
                QVERIFY2(r.length == 0 || pieceTaken.insert(r.path).second, r.path.constData());
                continue;
            }
            QCOMPARE(r.offset, r.length == 0 ? 0 : done);
            done += r.length;
        }
        QCOMPARE(done, size);
    }

    // A file ahead is being read when a more wanted one is asked for: it is
    // pre-empted between two pieces, and goes on from where it stopped.
    void set_aside_read_goes_on_where_it_stopped()
    {
        measure_the_medium(10 * 1000.0);
        kepotest::JobInbox inbox;
        auto ahead = std::make_shared<kepo::DecodeJob>();
        ahead->path = native(8);
        ahead->mailbox = inbox.mailbox;
        auto wanted = std::make_shared<kepo::DecodeJob>();
        wanted->path = native(9);
        wanted->mailbox = inbox.mailbox;
        const size_t start = g_medium->count();
        const long setAside = pipeline().stats().setAside;
        pipeline().schedule({{ahead, 1}});
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const Medium::Read &r : g_medium->since(start))
                    if (r.path == ahead->path && r.offset > 0)
                        return true;
                return false;
            },
            20000));
        const size_t mark = g_medium->count();
        pipeline().schedule({{ahead, 1}, {wanted, 0}});
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(2), 20000);
        QCOMPARE(inbox.jobs[0], wanted); // decoded first, too
        QVERIFY(pipeline().stats().setAside > setAside);

        // After the mark: at most the piece of `ahead` already under way,
        // then all of `wanted`, then the rest of `ahead` from where it was.
        std::vector<Medium::Read> after = g_medium->since(mark);
        const std::vector<Medium::Read> all = g_medium->since(start);
        qint64 aheadAt = 0;
        for (size_t i = 0; i < mark - start; ++i)
            if (all[i].path == ahead->path)
                aheadAt = all[i].offset + all[i].length;
        size_t i = 0;
        if (!after.empty() && after[0].path == ahead->path) {
            QCOMPARE(after[0].offset, aheadAt);
            aheadAt += after[0].length;
            ++i;
        }
        const qint64 wantedSize = QFileInfo(file(9)).size();
        qint64 wantedAt = 0;
        for (; i < after.size() && wantedAt < wantedSize; ++i) {
            QCOMPARE(after[i].path, wanted->path);
            wantedAt += after[i].length;
        }
        QCOMPARE(wantedAt, wantedSize);
        QVERIFY(i < after.size());
        QCOMPARE(after[i].path, ahead->path);
        QCOMPARE(after[i].offset, aheadAt); // resumed, not read again
        for (const auto &job : inbox.jobs) {
            QVERIFY(!job->stopped && !job->changed);
            QCOMPARE(job->preview.image, kepo::decode_preview(job->path, 1.0, kepo::kPreviewHeight).image);
        }
    }

    // Moving through a folder whose previews are ready: every stat of a file
    // (the stamp of each ready preview served, the file of each entry) is
    // made off the GUI thread.
    void gui_thread_never_looks_at_a_file()
    {
        measure_the_medium(0);
        list->setCurrentRow(0);
        QTRY_VERIFY(shows_pixels(0));
        QVERIFY(u->previews.wait_idle());
        g_guiLooks = 0;
        g_otherLooks = 0;
        const int hits = u->previews.counts.hits;
        for (int k = 0; k < 3; ++k) {
            QTest::keyClick(list, Qt::Key_Down);
            QTRY_VERIFY(shows_pixels(k + 1));
        }
        for (int k = 3; k > 0; --k) {
            QTest::keyClick(list, Qt::Key_Up);
            QTRY_VERIFY(shows_pixels(k - 1));
        }
        QVERIFY(u->previews.counts.hits > hits); // served from the previews kept ready
        QCOMPARE(int(g_guiLooks), 0);
        QVERIFY(g_otherLooks >= 6);
    }

    // A share that stops answering: the entry's read never comes back. The
    // list still moves and paints, the entry shows no other entry's
    // picture (after a second the empty window), and the next entry is read
    // and shown all the same.
    void hung_read_holds_up_nothing_else()
    {
        list->setCurrentRow(0);
        QTRY_VERIFY(shows_pixels(0));
        QVERIFY(u->previews.wait_idle());
        {
            std::lock_guard<std::mutex> lock(g_medium->mutex);
            g_medium->hang = {native(5)};
            g_medium->release = false;
        }
        OpenWatch watch;
        const auto moved = Clock::now();
        list->setCurrentRow(5);
        QVERIFY(QTest::qWaitFor([] { return g_medium->is_hung(); }, 20000));
        QVERIFY(!shows(5) || u->view2->imageSize.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(shows(5), 20000);
        QVERIFY2(Clock::now() - moved >= std::chrono::milliseconds(1000),
                 qPrintable(QString::number(std::chrono::duration<double, std::milli>(Clock::now() - moved).count())));
        QVERIFY(u->view2->imageSize.isEmpty());
        QVERIFY(u->view2->imageLabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(u->view2->size(), QSize(800, 600));
        QVERIFY(u->previews.waiting());
        QTRY_VERIFY(!watch.opened.empty() && watch.opened.back().seen); // looked at before it is replaced

        // The keys go on moving the list, and the next entry is shown.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 6);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(6), 20000);
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentRow(), 4);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(4), 20000);
        QVERIFY(g_medium->is_hung());
        // No window ever showed the hung entry with pixels.
        QTRY_VERIFY(watch.opened.back().seen);
        int hungShown = 0;
        for (const Opened &o : watch.opened) {
            if (o.file == file(5)) {
                ++hungShown;
                QVERIFY(o.seen && o.pixmap.isEmpty());
            }
        }
        QCOMPARE(hungShown, 1);
        g_medium->let_go();
    }

    // Reads that never come back hold only their own threads: with nine
    // files passed by whose reads hang, the tenth, which answers, is read
    // and decoded at once.
    void nine_hung_reads_hold_up_nothing_else()
    {
        measure_the_medium(0);
        {
            std::lock_guard<std::mutex> lock(g_medium->mutex);
            g_medium->release = false;
            for (int row = 0; row < 9; ++row)
                g_medium->hang.insert(native(row));
        }
        kepotest::JobInbox inbox;
        std::shared_ptr<kepo::DecodeJob> passed;
        for (int row = 0; row < kFiles; ++row) {
            auto job = std::make_shared<kepo::DecodeJob>();
            job->path = native(row);
            job->mailbox = inbox.mailbox;
            if (passed)
                pipeline().schedule({{passed, kepo::DecodePipeline::kUnwanted}, {job, 0}});
            else
                pipeline().schedule({{job, 0}});
            passed = job;
            if (row < 9)
                QVERIFY2(QTest::qWaitFor([&] { return g_medium->hung_reads() == size_t(row + 1); }, 20000),
                         qPrintable(QString("row %1: %2 hung").arg(row).arg(g_medium->hung_reads())));
        }
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(1), 20000);
        QCOMPARE(inbox.jobs[0], passed);
        QCOMPARE(passed->preview.image.size(), QSize(750, 500));
        QCOMPARE(g_medium->hung_reads(), size_t(9));
        g_medium->let_go();
    }

    // While a read of a file hangs, no other read of that file starts (on a
    // share the kernel holds the pages of a hung read locked, and a second
    // reader there could never be killed): the entry asked for again waits
    // for it, and other files are read meanwhile.
    void hung_file_is_never_read_twice()
    {
        measure_the_medium(0);
        {
            std::lock_guard<std::mutex> lock(g_medium->mutex);
            g_medium->release = false;
            g_medium->hang = {native(5)};
        }
        kepotest::JobInbox inbox;
        auto job = [&](int row) {
            auto j = std::make_shared<kepo::DecodeJob>();
            j->path = native(row);
            j->mailbox = inbox.mailbox;
            return j;
        };
        const auto first = job(5), again = job(5), other = job(6);
        const size_t start = g_medium->count();
        pipeline().schedule({{first, 0}});
        QVERIFY(QTest::qWaitFor([] { return g_medium->is_hung(); }, 20000));
        QCOMPARE(g_medium->reads_of(native(5), start), 1);
        pipeline().schedule({{first, kepo::DecodePipeline::kUnwanted}, {again, 0}, {other, 0}});
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(1), 20000);
        QCOMPARE(inbox.jobs[0], other);
        QCOMPARE(g_medium->reads_of(native(5), start), 1);
        QCOMPARE(g_medium->hung_reads(), size_t(1));
        g_medium->let_go();
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(2), 20000);
        QCOMPARE(inbox.jobs[1], again);
        QCOMPARE(again->preview.image.size(), QSize(750, 500));
    }

    // A read pre-empted between two pieces, then no longer wanted (passed by,
    // or its window gone), closes its file: nothing is left open on the
    // folder, and a share (a round trip a call, 1 MB/s, so that a slow build
    // is still reading the file passed by when the most wanted one comes) can be
    // unmounted.
    void read_set_aside_then_dropped_closes_its_file_data()
    {
        QTest::addColumn<bool>("stopAll");
        QTest::addColumn<bool>("share");
        QTest::newRow("passed by") << false << false;
        QTest::newRow("every job stopped") << true << false;
        QTest::newRow("passed by, on a share") << false << true;
    }
    void read_set_aside_then_dropped_closes_its_file()
    {
        QFETCH(bool, stopAll);
        QFETCH(bool, share);
        std::unique_ptr<kepotest::SlowFs> fs;
        if (share) {
            fs = std::make_unique<kepotest::SlowFs>(folder, kepotest::SlowFs::Options{5, 1e6, 1.0});
            KEPO_REQUIRE_SLOWFS(*fs);
            pipeline().set_read_hook(nullptr);
        } else {
            measure_the_medium(10 * 1000.0);
        }
        kepotest::wait_reading_stage_idle();
        const QString at = share ? fs->path() + "/" : folder;
        const QString aheadName = list->item(8)->text(), wantedName = list->item(9)->text();
        // The most wanted read hangs, and holds the read queue meanwhile.
        if (share) {
            QVERIFY(fs->hang(wantedName));
        } else {
            std::lock_guard<std::mutex> lock(g_medium->mutex);
            g_medium->release = false;
            g_medium->hang = {native(9)};
        }
        kepotest::JobInbox inbox;
        auto ahead = std::make_shared<kepo::DecodeJob>();
        ahead->path = QFile::encodeName(at + aheadName);
        ahead->mailbox = inbox.mailbox;
        auto wanted = std::make_shared<kepo::DecodeJob>();
        wanted->path = QFile::encodeName(at + wantedName);
        wanted->mailbox = inbox.mailbox;
        const size_t start = g_medium->count();
        const long setAside = pipeline().stats().setAside;
        // On a share the file passed by is opened and then held, so that
        // the most wanted one comes while it is under way: its pieces past the
        // open all go out at once.
        struct Open
        {
            std::mutex mutex;
            std::condition_variable cv;
            bool opened = false, go = false;
        };
        const auto open = std::make_shared<Open>();
        if (share) {
            pipeline().set_read_hook([open, path = ahead->path](const QByteArray &p, qint64, qint64 length) {
                if (p != path || length != 0)
                    return;
                std::unique_lock<std::mutex> lock(open->mutex);
                open->opened = true;
                open->cv.notify_all();
                open->cv.wait_for(lock, std::chrono::seconds(20), [&] { return open->go; });
            });
        }
        pipeline().schedule({{ahead, 1}});
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (share) {
                    std::lock_guard<std::mutex> lock(open->mutex);
                    return open->opened;
                }
                for (const Medium::Read &r : g_medium->since(start))
                    if (r.path == ahead->path && r.offset > 0)
                        return true;
                return false;
            },
            20000));
        pipeline().schedule({{ahead, 1}, {wanted, 0}});
        {
            std::lock_guard<std::mutex> lock(open->mutex);
            open->go = true;
            open->cv.notify_all();
        }
        QVERIFY(share ? fs->waitBlocked(1) : QTest::qWaitFor([] { return g_medium->is_hung(); }, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(pipeline().stats().setAside > setAside, 20000);
        if (stopAll)
            pipeline().stop_all(inbox.mailbox.get());
        else
            pipeline().schedule({{ahead, kepo::DecodePipeline::kUnwanted}});
        if (share)
            QVERIFY(fs->release());
        else
            g_medium->let_go();
        kepotest::wait_reading_stage_idle();
        KEPO_VERIFY_NO_DESCRIPTOR_UNDER(at);
        if (share) {
            pipeline().set_read_hook(on_read);
            QVERIFY2(fs->unmount(), qPrintable(fs->error()));
        }
    }

    // The program ends while a read hangs: nothing waits for it.
    void quitting_with_a_read_hung()
    {
        if (qEnvironmentVariableIsSet("KEPO_SLOWREAD_CHILD")) {
            {
                std::lock_guard<std::mutex> lock(g_medium->mutex);
                g_medium->hang = {native(2)};
                g_medium->release = false;
            }
            list->setCurrentRow(2);
            QVERIFY(QTest::qWaitFor([] { return g_medium->is_hung(); }, 20000));
            QTRY_VERIFY_WITH_TIMEOUT(shows(2), 20000);
            return; // the application ends with the read still hung
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KEPO_SLOWREAD_CHILD", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"quitting_with_a_read_hung"});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, child.readAll().constData());
    }

    // Where the file takes long to read, its embedded image is shown as a placeholder
    // thumbnail at once, stretched in the window of the preview's own size, and the
    // preview replaces it.
    void slow_file_shows_its_stand_in_first()
    {
        measure_the_medium(2 * 1000.0); // 2 MB/s: some 500 ms a file
        list->setCurrentRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(0), 20000);
        QVERIFY(u->previews.wait_idle(30000));
        QVERIFY(pipeline().lane_of(QFile::encodeName(folder)).bytesPerMs < 10 * 1000.0);
        OpenWatch watch;
        list->setCurrentRow(kFiles - 1); // nothing of it read yet
        QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(kFiles - 1), 20000);
        QTRY_VERIFY(watch.opened.size() >= 2 && watch.opened.back().seen);
        QVERIFY(watch.opened[0].seen);
        const Opened &first = watch.opened[0];
        const Opened &last = watch.opened.back();
        QCOMPARE(first.file, file(kFiles - 1));
        QCOMPARE(first.pixmap, g_standIn.size());
        QCOMPARE(last.file, file(kFiles - 1));
        QCOMPARE(last.pixmap, QSize(750, 500));
        QCOMPARE(first.window, last.window);
    }

    // The same with a camera's own file: the EXIF thumbnail in its first
    // bytes is the placeholder thumbnail, then the preview takes its window.
    void camera_thumbnail_stands_in()
    {
        const QString cards = dir.path() + "/dcim/";
        QVERIFY(QDir().mkpath(cards));
        QImage thumb(150, 100, QImage::Format_RGB32);
        thumb.fill(Qt::red);
        QByteArray thumbBytes;
        QBuffer buffer(&thumbBytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && thumb.save(&buffer, "JPG", 90));
        const QByteArray camera = kepotest::camera_jpeg(kepotest::read_file(file(0)), 1, thumbBytes, {});
        for (const char *name : {"c0.jpg", "c1.jpg"})
            QVERIFY(kepotest::write_file(cards + name, camera));
        pipeline().set_stand_in_reader(kepo::stand_in_from_head);
        measure_the_medium(2 * 1000.0);
        QVERIFY(kepotest::show_listing(*mw, cards));
        OpenWatch watch;
        list->setCurrentRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(watch.opened.size() >= 2 && watch.opened.back().seen, 20000);
        pipeline().set_stand_in_reader([](const QByteArray &head, qint64) {
            ++g_standInReads;
            return head.startsWith("\xFF\xD8") ? g_standIn : QImage();
        });
        QVERIFY(watch.opened[0].seen);
        QCOMPARE(watch.opened[0].file, cards + "c1.jpg");
        QCOMPARE(watch.opened[0].pixmap, QSize(150, 100));
        QCOMPARE(watch.opened.back().pixmap, QSize(750, 500));
        QCOMPARE(watch.opened[0].window, watch.opened.back().window);
    }

    // Through a real share (the tests' FUSE file system, a round trip on
    // every call, attributes never kept): browsing previews kept ready makes
    // no call of the GUI thread on the share, and every preview served was
    // stat'ed first.
    void share_browsed_without_the_gui_thread_on_it()
    {
        kepotest::SlowFs::Options o;
        o.delayMs = 5;
        o.bytesPerSecond = 20e6;
        o.attrTimeout = 0;
        kepotest::SlowFs fs(folder, o);
        KEPO_REQUIRE_SLOWFS(fs);
        list_the_share(fs);
        if (QTest::currentTestFailed())
            return;
        const QString shared = fs.path() + "/";
        auto showsShared = [&](int row) {
            return u->view2 && u->view2->fileName == shared + list->item(row)->text()
                   && u->view2->imageSize == QSize(1800, 1200);
        };
        QTRY_VERIFY_WITH_TIMEOUT(showsShared(0), 20000);
        QVERIFY(fs.reset());
        const int hits = u->previews.counts.hits;
        for (int k = 0; k < 3; ++k) {
            QTest::keyClick(list, Qt::Key_Down);
            QTRY_VERIFY_WITH_TIMEOUT(showsShared(k + 1), 20000);
        }
        for (int k = 3; k > 0; --k) {
            QTest::keyClick(list, Qt::Key_Up);
            QTRY_VERIFY_WITH_TIMEOUT(showsShared(k - 1), 20000);
        }
        const kepotest::SlowFs::Stats stats = fs.stats();
        pipeline().set_read_hook(on_read);
        QVERIFY(stats.ok);
        QVERIFY(u->previews.counts.hits > hits);
        QCOMPARE(stats.callers.value(kepotest::SlowFs::thread_id()).calls, 0);
        QVERIFY(stats.ops.value("getattr") >= 6); // stat'ed, off the GUI thread
        mw.reset();
    }

    // Where stats of files take a share's round trip, a move does not wait
    // for one: with the share stalled, the wait gives up at once, however
    // long it was offered, and the answer comes through the mailbox later.
    void slow_looks_are_not_waited_for()
    {
        kepotest::SlowFs::Options o;
        o.delayMs = 20;
        o.attrTimeout = 0;
        kepotest::SlowFs fs(folder, o);
        KEPO_REQUIRE_SLOWFS(fs);
        kepotest::JobInbox inbox;
        const auto look = [&](const char *name) {
            auto job = std::make_shared<kepo::DecodeJob>();
            job->kind = kepo::DecodeJob::Kind::Check;
            job->path = QFile::encodeName(fs.file(name));
            job->mailbox = inbox.mailbox;
            pipeline().check(job);
            return job;
        };
        look("p0.jpg"); // measures the share's stats
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(1), 20000);
        QVERIFY(inbox.jobs[0]->now.ok);
        QVERIFY(fs.stall(true));
        const auto stalled = look("p1.jpg");
        const auto asked = Clock::now();
        QVERIFY(!pipeline().wait_checked(*stalled, 60000));
        QVERIFY(Clock::now() - asked < std::chrono::seconds(30));
        QVERIFY(fs.stall(false));
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(2), 20000);
        QCOMPARE(inbox.jobs[1], stalled);
        QVERIFY(stalled->now.ok);
    }

    // A held key over a share whose stats take longer than the key's
    // repeat, every preview ready: the stats of the files passed by are
    // never made, and the last entry's is made as soon as the stat under
    // way is back.
    void looks_passed_by_are_never_made()
    {
        kepotest::SlowFs::Options o;
        o.delayMs = 20;
        o.attrTimeout = 0;
        kepotest::SlowFs fs(folder, o);
        KEPO_REQUIRE_SLOWFS(fs);
        pipeline().set_read_hook(nullptr);
        QList<QByteArray> files;
        for (int i = 0; i < kFiles; ++i)
            files << QFile::encodeName(fs.file(QString("p%1.jpg").arg(i)));
        kepo::PreviewCache cache;
        QByteArray shown;
        cache.set_ready_callback([&](const QByteArray &path, const kepo::PreviewImage &) { shown = path; });
        kepo::PreviewImage image;
        // As the list moves: the entry, the entries ahead, two behind.
        const auto move = [&](int row) {
            QList<QByteArray> behind;
            for (int k = 1; k <= 2 && row - k >= 0; ++k)
                behind << files[row - k];
            return cache.request(files[row], files.mid(row + 1), behind, 1.0, kepo::kPreviewHeight, &image);
        };
        if (!move(0))
            QTRY_COMPARE_WITH_TIMEOUT(shown, files[0], 20000);
        QVERIFY(cache.wait_idle(60000));
        QCOMPARE(cache.size(), kFiles);

        // The first stat held on the share, the moves made meanwhile.
        shown.clear();
        const int hits = cache.counts.hits;
        QVERIFY(fs.stall(true));
        const size_t before = g_looks->count();
        QVERIFY(!move(1)); // a share's stat is not waited for
        QVERIFY(fs.waitBlocked(1));
        for (int row = 2; row < kFiles; ++row)
            QVERIFY(!move(row));
        QVERIFY(fs.stall(false));
        QTRY_COMPARE_WITH_TIMEOUT(shown, files.last(), 20000);
        const std::vector<QByteArray> made = g_looks->since(before);
        pipeline().set_read_hook(on_read);
        QCOMPARE(made, std::vector<QByteArray>({files[1], files.last()}));
        QCOMPARE(cache.counts.hits, hits + 1);
    }

    // A stat that never comes back (a share that stopped answering for one
    // file): the next entry's stat on that device is answered all the
    // same, and its preview shown.
    void hung_look_holds_up_no_other()
    {
        list->setCurrentRow(0);
        QTRY_VERIFY(shows_pixels(0));
        QVERIFY(u->previews.wait_idle());
        QVERIFY(u->previews.holds(native(1)) && u->previews.holds(native(2)));
        g_looks->hang_on(native(2));
        list->setCurrentRow(2);
        QVERIFY(QTest::qWaitFor([] { return g_looks->is_hung(); }, 20000));
        list->setCurrentRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(1), 20000);
        const bool stillHung = g_looks->is_hung();
        g_looks->let_go();
        QVERIFY(stillHung);
    }

    // A share mounted over a folder already browsed, then another share on
    // the device number the first one had: each is read and stat'ed on a
    // read queue of its own, with the share's speed and a share's stats, never
    // on the read queue the folder had before.
    void share_mounted_over_a_browsed_folder()
    {
        const QString over = dir.path() + "/over/";
        const QByteArray overNative = QFile::encodeName(over);
        QVERIFY(QDir().mkpath(over));
        for (int i = 0; i < 3; ++i)
            QVERIFY(QFile::copy(file(i), over + QString("o%1.jpg").arg(i)));
        QVERIFY(kepotest::show_listing(*mw, over));
        list->setCurrentRow(0);
        QTRY_VERIFY(u->view2 && u->view2->fileName == over + "o0.jpg" && u->view2->imageSize == QSize(1800, 1200));
        QVERIFY(u->previews.wait_idle());
        QVERIFY(pipeline().lane_of(overNative).reads >= 1);

        pipeline().set_read_hook(nullptr);
        dev_t firstShare = 0;
        for (const double bytesPerSecond : {5e6, 2e6}) {
            kepotest::SlowFs::Options o;
            o.delayMs = 5;
            o.bytesPerSecond = bytesPerSecond;
            o.attrTimeout = 0;
            o.mountpoint = over;
            kepotest::SlowFs fs(folder, o);
            KEPO_REQUIRE_SLOWFS(fs);
            struct stat st;
            QCOMPARE(::stat(overNative.constData(), &st), 0);
            if (firstShare != 0 && st.st_dev != firstShare)
                qWarning("the second share did not get the first one's device number");
            firstShare = st.st_dev;
            QVERIFY(kepotest::show_listing(*mw, over));
            QCOMPARE(list->count(), kFiles);
            kepotest::JobInbox inbox;
            auto job = std::make_shared<kepo::DecodeJob>();
            job->path = overNative + "p0.jpg";
            job->mailbox = inbox.mailbox;
            pipeline().schedule({{job, 0}});
            QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(1), 20000);
            QVERIFY(u->previews.wait_idle(30000));
            // Every whole-file read of the read queue was one on this share.
            const kepotest::SlowFs::Stats stats = fs.stats();
            qint64 opens = 0;
            for (const kepotest::SlowFs::FileCount &f : stats.files)
                opens += f.opens;
            const kepo::DecodePipeline::Lane lane = pipeline().lane_of(overNative);
            QVERIFY(stats.ok && opens >= 1);
            QCOMPARE(qint64(lane.reads), opens);
            QVERIFY2(lane.bytesPerMs < bytesPerSecond / 1000 * 1.5, qPrintable(QString::number(lane.bytesPerMs)));
            // A share's stat is not waited for.
            auto look = std::make_shared<kepo::DecodeJob>();
            look->kind = kepo::DecodeJob::Kind::Check;
            look->path = overNative + "p1.jpg";
            look->mailbox = inbox.mailbox;
            pipeline().check(look);
            QVERIFY(!pipeline().wait_checked(*look, 10000));
            QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(2), 20000);
            QVERIFY(look->now.ok);
            mw.reset();
            QVERIFY(fs.unmount());
            QVERIFY(open_list_window(over));
        }
        pipeline().set_read_hook(on_read);
    }

    // A camera's JPEG on a share: its preview comes from the embedded
    // image, the file system seeing the head and that image read and
    // nothing of the primary's scan. An image of another kind (a gain map),
    // one whose bytes lie beyond the end and one that cannot be decoded
    // leave the whole file's preview.
    void camera_preview_reads_its_embedded_image()
    {
        const QString cards = dir.path() + "/camera";
        QVERIFY(QDir().mkpath(cards));
        const QByteArray primary = kepotest::read_file(folder + "p0.jpg");
        QImage flat(960, 640, QImage::Format_RGB32);
        flat.fill(qRgb(255, 0, 255));
        QByteArray large;
        QBuffer buffer(&large);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && flat.save(&buffer, "JPG", 90));
        QByteArray damaged = large;
        damaged.insert(damaged.size() * 3 / 4, "\xff\xd0"); // a marker inside the image data
        const QByteArray camera = kepotest::camera_jpeg(primary, 0, {}, {{large}});
        struct Case
        {
            QString name;
            QByteArray file;
            bool embedded;
        };
        const std::vector<Case> cases = {
            {"camera.jpg", camera, true},
            {"gain-map.jpg", kepotest::camera_jpeg(primary, 0, {}, {{large, 0x000000}}), false},
            {"beyond-the-end.jpg", camera.left(camera.size() - large.size() / 2), false},
            {"undecodable.jpg", kepotest::camera_jpeg(primary, 0, {}, {{damaged}}), false},
        };
        for (const Case &c : cases)
            QVERIFY(kepotest::write_file(cards + "/" + c.name, c.file));
        kepotest::SlowFs::Options o;
        o.delayMs = 2;
        o.bytesPerSecond = 50e6;
        o.directIo = true; // the file system counts what was asked for
        kepotest::SlowFs fs(cards, o);
        KEPO_REQUIRE_SLOWFS(fs);
        pipeline().set_read_hook(nullptr);
        for (const Case &c : cases) {
            QVERIFY(fs.reset());
            kepotest::JobInbox inbox;
            auto job = std::make_shared<kepo::DecodeJob>();
            job->path = QFile::encodeName(fs.file(c.name));
            job->mailbox = inbox.mailbox;
            pipeline().schedule({{job, 0}});
            QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(1), 20000);
            QCOMPARE(job->preview.fullSize, QSize(1800, 1200));
            QCOMPARE(job->preview.image.size(), QSize(750, 500));
            const QRgb centre = job->preview.image.pixel(375, 250);
            const bool magenta = qRed(centre) > 200 && qGreen(centre) < 60 && qBlue(centre) > 200;
            QVERIFY2(magenta == c.embedded, qPrintable(c.name + QString(": %1").arg(centre, 0, 16)));
            const qint64 read = fs.stats().files.value(c.name).bytes;
            if (c.embedded)
                QVERIFY2(read <= kepo::DecodePipeline::kHeadBytes + large.size(), qPrintable(QString::number(read)));
            else
                QVERIFY2(read >= c.file.size() - large.size(), qPrintable(c.name + QString(": %1").arg(read)));
        }
        pipeline().set_read_hook(on_read);
    }

    // A share whose reads of one file stop answering: the list moves and
    // paints, that entry gets the empty window after a second and never
    // another entry's picture, the next entry is read and shown.
    void share_read_hung()
    {
        kepotest::SlowFs fs(folder, {2, 20e6, 1.0});
        KEPO_REQUIRE_SLOWFS(fs);
        list_the_share(fs);
        if (QTest::currentTestFailed())
            return;
        const QString shared = fs.path() + "/";
        // The share's previews were all read while the first entry stayed:
        // forgotten, the entry's file is read again.
        u->previews.clear();
        QVERIFY(fs.hang(list->item(7)->text()));
        const auto moved = Clock::now();
        list->setCurrentRow(7);
        QVERIFY(fs.waitBlocked(1));
        QTRY_VERIFY_WITH_TIMEOUT(u->view2 && u->view2->fileName == shared + list->item(7)->text(), 20000);
        QVERIFY(Clock::now() - moved >= std::chrono::milliseconds(1000));
        QVERIFY(u->view2->imageLabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(u->view2->size(), QSize(800, 600));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 8);
        QTRY_VERIFY_WITH_TIMEOUT(u->view2 && u->view2->fileName == shared + list->item(8)->text()
                                     && u->view2->imageSize == QSize(1800, 1200),
                                 20000);
        QVERIFY(fs.stats().blocked >= 1); // still hung meanwhile
        mw.reset();
        pipeline().set_read_hook(on_read);
        QVERIFY(fs.unmount());
    }
};

KEPO_TEST_MAIN(TestSlowRead)
#include "test_slowread.moc"
