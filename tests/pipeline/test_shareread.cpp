// Browsing a folder on a share (the tests' own FUSE file system): while the
// user stays on an entry the read queue reads on and the workers decode on, as far
// as the previews kept ready hold, and whatever the user then asks for is read
// first. Counts and states only, never speed.
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/PreviewCache.h"
#include "support/JobInbox.h"
#include "support/KepoTest.h"
#include "support/ListWindowTest.h"
#include "support/SlowFs.h"
#include "viewers/QImageViewer2.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace {

kepo::DecodePipeline &pipeline() { return kepo::DecodePipeline::instance(); }

// Every read the reading stage made through the share, in order.
struct Reads
{
    struct Read
    {
        QByteArray path;
        qint64 offset, length;
    };
    std::mutex mutex;
    std::vector<Read> reads;

    std::vector<Read> since(size_t from)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return {reads.begin() + qint64(std::min(from, reads.size())), reads.end()};
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reads.size();
    }
};

// Never freed: a reader thread may still be in the hook when the program ends.
Reads *g_reads = new Reads;

// What a test does to a read before it is made, on the reader thread
// (guarded by the reads' lock).
using Before = std::function<void(const QByteArray &path, qint64 offset, qint64 length)>;
Before g_before;

void set_before(Before before)
{
    std::lock_guard<std::mutex> lock(g_reads->mutex);
    g_before = std::move(before);
}

void on_read(const QByteArray &path, qint64 offset, qint64 length)
{
    Before before;
    {
        std::lock_guard<std::mutex> lock(g_reads->mutex);
        g_reads->reads.push_back({path, offset, length});
        before = g_before;
    }
    if (before)
        before(path, offset, length);
}

std::shared_ptr<kepo::DecodeJob> preview_job(const QString &file, const kepotest::JobInbox &inbox)
{
    auto job = std::make_shared<kepo::DecodeJob>();
    job->path = QFile::encodeName(file);
    job->mailbox = inbox.mailbox;
    return job;
}

} // namespace

class TestShareRead : public kepotest::ListWindowTest
{
    Q_OBJECT
    static constexpr int kFiles = 20;

    QString source, large;

    QString name(int row) const { return list->item(row)->text(); }
    bool shows_pixels(const QString &shared, int row) const
    {
        return u->view2 && u->view2->fileName == shared + name(row)
               && !u->view2->imageLabel->pixmap(Qt::ReturnByValue).isNull() && u->view2->imageSize == QSize(1800, 1200);
    }
    // The share listed in a fresh list window, its first entry shown.
    bool list_the_share(const kepotest::SlowFs &fs)
    {
        if (!open_list_window(fs.path() + "/") || list->count() != kFiles)
            return false;
        list->setFocus();
        list->setCurrentRow(0);
        return QTest::qWaitFor([&] { return shows_pixels(fs.path() + "/", 0); }, 30000);
    }

private slots:
    void initTestCase()
    {
        qputenv("KEPO_DECODE_THREADS", "2");
        pipeline().set_read_hook(on_read);
        source = dir.path() + "/share/";
        QVERIFY(QDir().mkpath(source));
        // Photo-like JPEGs of about a megabyte each.
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(kepotest::make_image(source + QString("s%1.jpg").arg(i, 2, 10, QChar('0')), 1800, 1200, "JPG", 95));
        // Larger ones, of many more pieces than go out at once.
        large = dir.path() + "/large/";
        QVERIFY(QDir().mkpath(large));
        for (const char *name : {"l0.jpg", "l1.jpg"})
            QVERIFY(kepotest::make_image(large + name, 3000, 2000, "JPG", 98));
        QVERIFY(QFileInfo(large + "l0.jpg").size() > 2 * 1024 * 1024);
    }
    void cleanup()
    {
        mw.reset();
        set_before(nullptr);
        pipeline().wait_idle();
    }

    void requests_in_flight_data()
    {
        QTest::addColumn<bool>("share");
        QTest::newRow("share") << true;
        QTest::newRow("local disk") << false;
    }

    // The file the user waits for: on a share several of its pieces are
    // asked for at once from its start, its head's among them (the file
    // system sees them under way together); on a local disk one read at a
    // time, as ever. Either way the bytes are the file's, and no descriptor
    // is left.
    void requests_in_flight()
    {
        QFETCH(bool, share);
        kepotest::SlowFs::Options o;
        o.delayMs = 5;
        o.directIo = true; // each read reaches it as asked, nothing read ahead by the kernel
        kepotest::SlowFs fs(large, o);
        if (share)
            KEPO_REQUIRE_SLOWFS(fs);
        const QString file = share ? fs.file("l0.jpg") : large + "l0.jpg";
        std::mutex mutex;
        std::condition_variable asked;
        int under = 0, most = 0;
        bool together = false;
        set_before([&](const QByteArray &path, qint64 offset, qint64 length) {
            if (length == 0 || path != QFile::encodeName(file))
                return;
            {
                std::unique_lock<std::mutex> lock(mutex);
                most = std::max(most, ++under);
                asked.notify_all();
                // The first bytes wait for another read of the file: asked
                // for one after another, none comes while they are out.
                if (share && offset == 0)
                    together = asked.wait_for(lock, std::chrono::seconds(10), [&] { return under > 1; });
            }
            // Long enough for another thread's read of it to come in meanwhile.
            QThread::msleep(2);
            std::lock_guard<std::mutex> lock(mutex);
            --under;
        });
        kepotest::JobInbox inbox;
        auto job = preview_job(file, inbox);
        pipeline().schedule({{job, 0}});
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(1), 30000);
        set_before(nullptr);
        QVERIFY(!job->stopped && !job->changed);
        QCOMPARE(job->preview.image, kepo::decode_preview(large + "l0.jpg", 1.0).image);
        pipeline().wait_idle();
        if (share) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                QVERIFY(together);
            }
            QVERIFY2(fs.stats().files.value("l0.jpg").mostInFlight > 1,
                     qPrintable(QString::number(fs.stats().files.value("l0.jpg").mostInFlight)));
            KEPO_VERIFY_NO_DESCRIPTOR_UNDER(fs.path());
        } else {
            std::lock_guard<std::mutex> lock(mutex);
            QCOMPARE(most, 1);
        }
    }

    // The pieces of a share's file come back in any order (the first one
    // asked for past the head is held until the last has been asked for):
    // the bytes are the file's all the same.
    void pieces_back_in_any_order()
    {
        kepotest::SlowFs fs(large, {2, 0, 1.0});
        KEPO_REQUIRE_SLOWFS(fs);
        const QByteArray file = QFile::encodeName(fs.file("l1.jpg"));
        const qint64 size = QFileInfo(large + "l1.jpg").size();
        std::mutex mutex;
        std::condition_variable lastAsked;
        bool last = false, held = false;
        set_before([&](const QByteArray &path, qint64 offset, qint64 length) {
            if (path != file || length == 0)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            if (offset + length == size) {
                last = true;
                lastAsked.notify_all();
            } else if (offset == kepo::DecodePipeline::kHeadBytes) {
                // Read one after another, the last is never asked for: given up on after a while.
                held = lastAsked.wait_for(lock, std::chrono::seconds(20), [&] { return last; });
            }
        });
        kepotest::JobInbox inbox;
        auto job = preview_job(fs.file("l1.jpg"), inbox);
        pipeline().schedule({{job, 0}});
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(1), 60000);
        set_before(nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex);
            QVERIFY(held);
        }
        QVERIFY(!job->stopped && !job->changed);
        QCOMPARE(job->preview.image, kepo::decode_preview(large + "l1.jpg", 1.0).image);
        pipeline().wait_idle();
        KEPO_VERIFY_NO_DESCRIPTOR_UNDER(fs.path());
    }

    // While the most wanted file has the link, the next one ahead is opened and
    // nothing of it read (an open is a round trip, no bytes): once its turn
    // comes its pieces go out at once. Both previews are the files', and no
    // descriptor is left.
    void next_file_opened_meanwhile()
    {
        kepotest::SlowFs fs(large, {2, 0, 1.0});
        KEPO_REQUIRE_SLOWFS(fs);
        QVERIFY(fs.hang("l0.jpg"));
        kepotest::JobInbox inbox;
        auto wanted = preview_job(fs.file("l0.jpg"), inbox);
        auto ahead = preview_job(fs.file("l1.jpg"), inbox);
        pipeline().schedule({{wanted, 0}, {ahead, 1}});
        QVERIFY(fs.waitBlocked(1));
        QTRY_COMPARE_WITH_TIMEOUT(fs.stats().files.value("l1.jpg").opens, qint64(1), 20000);
        QCOMPARE(fs.stats().files.value("l1.jpg").bytes, qint64(0));
        QVERIFY(fs.release());
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(2), 60000);
        QCOMPARE(wanted->preview.image, kepo::decode_preview(large + "l0.jpg", 1.0).image);
        QCOMPARE(ahead->preview.image, kepo::decode_preview(large + "l1.jpg", 1.0).image);
        QCOMPARE(fs.stats().files.value("l1.jpg").opens, qint64(1));
        pipeline().wait_idle();
        KEPO_VERIFY_NO_DESCRIPTOR_UNDER(fs.path());
    }

    // A share's file read ahead is passed by while several of its pieces
    // are out and stop answering: the file now wanted is read and decoded
    // meanwhile, waiting for none of them; once they come back the file
    // passed by leaves no descriptor open.
    void passed_by_mid_window()
    {
        kepotest::SlowFs::Options o;
        o.delayMs = 2;
        o.directIo = true; // nothing held but what was asked for
        kepotest::SlowFs fs(large, o);
        KEPO_REQUIRE_SLOWFS(fs);
        const QByteArray ahead = QFile::encodeName(fs.file("l0.jpg"));
        std::atomic<bool> hung{false};
        set_before([&](const QByteArray &path, qint64 offset, qint64 length) {
            if (path == ahead && length > 0 && offset >= kepo::DecodePipeline::kHeadBytes && !hung.exchange(true))
                fs.hang("l0.jpg");
        });
        kepotest::JobInbox inbox;
        auto passed = preview_job(fs.file("l0.jpg"), inbox);
        pipeline().schedule({{passed, 1}});
        QVERIFY(fs.waitBlocked(2, 30000)); // more than one piece in flight
        auto wanted = preview_job(fs.file("l1.jpg"), inbox);
        const auto dropped = pipeline().schedule({{passed, kepo::DecodePipeline::kUnwanted}, {wanted, 0}});
        QCOMPARE(dropped.size(), size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(inbox.jobs.size(), size_t(1), 30000);
        QCOMPARE(inbox.jobs[0], wanted);
        QVERIFY(!wanted->stopped && !wanted->changed);
        QCOMPARE(wanted->preview.image, kepo::decode_preview(large + "l1.jpg", 1.0).image);
        QVERIFY(fs.stats().blocked >= 2); // still out
        set_before(nullptr);
        QVERIFY(fs.release("l0.jpg"));
        // The last of its pieces to come back closes it, on a reader thread.
        QTRY_VERIFY_WITH_TIMEOUT(kepotest::descriptors_under(fs.path()).isEmpty(), 20000);
        QCOMPARE(inbox.jobs.size(), size_t(1));
    }

    // The user stays on the first entry: every next one is read and decoded
    // meanwhile, far beyond what a held key needs, and then served at once,
    // with no call on the share for its bytes.
    void paused_entry_reads_on()
    {
        kepotest::SlowFs fs(source, {2, 20e6, 1.0});
        KEPO_REQUIRE_SLOWFS(fs);
        QVERIFY(list_the_share(fs));
        QVERIFY(u->previews.look_ahead() < kFiles - 1); // what a held key needs is less
        QVERIFY(u->previews.wait_idle(60000));
        const QString shared = fs.path() + "/";
        for (int row = 1; row < kFiles; ++row)
            QVERIFY2(u->previews.holds(QFile::encodeName(shared + name(row))), qPrintable(name(row)));

        QVERIFY(fs.reset());
        const int hits = u->previews.counts.hits;
        for (int row = 1; row < kFiles; ++row) {
            QTest::keyClick(list, Qt::Key_Down);
            QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(shared, row), 20000);
        }
        QCOMPARE(u->previews.counts.hits - hits, kFiles - 1);
        const kepotest::SlowFs::Stats stats = fs.stats();
        QVERIFY(stats.ok);
        for (int row = 1; row < kFiles; ++row)
            QCOMPARE(stats.files.value(name(row)).bytes, 0);
        mw.reset();
        QVERIFY(fs.unmount());
    }

    void request_names_data()
    {
        QTest::addColumn<bool>("share");
        QTest::newRow("share") << true;
        QTest::newRow("local disk") << false;
    }

    // How many entries a move names each way: on a share as many as the
    // previews kept ready hold, on a local disk no more than the look-ahead
    // (the rest would be names built for nothing on every move).
    void request_names()
    {
        QFETCH(bool, share);
        kepotest::SlowFs fs(source, {2, 40e6, 1.0});
        if (share) {
            KEPO_REQUIRE_SLOWFS(fs);
            QVERIFY(list_the_share(fs));
        } else {
            QVERIFY(open_list_window(source) && list->count() == kFiles);
            list->setFocus();
            list->setCurrentRow(0);
            QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(source, 0), 30000);
        }
        const QByteArray current = QFile::encodeName((share ? fs.path() + "/" : source) + name(0));
        const int lookAhead = u->previews.look_ahead();
        if (share)
            QVERIFY2(u->previews.reach(current) > lookAhead, qPrintable(QString::number(lookAhead)));
        else
            QCOMPARE(u->previews.reach(current), lookAhead);
        mw.reset();
        if (share)
            QVERIFY(fs.unmount());
    }

    // Previews larger than a window's: the previews read on while the user
    // stays are as many as the budget for ready ones holds, the nearest, and
    // the files beyond are never read.
    void paused_reading_stops_at_the_budget()
    {
        kepotest::SlowFs fs(source, {2, 40e6, 1.0});
        KEPO_REQUIRE_SLOWFS(fs);
        const double height = 1200; // the whole picture: 8.64 MB a preview
        const qint64 each = 1800 * 1200 * 4;
        const int fit = int(kepo::PreviewCache::kReadyBudget / each);
        QVERIFY(fit < kFiles);
        QList<QByteArray> files;
        for (int i = 0; i < kFiles; ++i)
            files << QFile::encodeName(fs.file(QString("s%1.jpg").arg(i, 2, 10, QChar('0'))));
        kepo::PreviewCache cache;
        int shown = 0;
        cache.set_ready_callback([&](const QByteArray &, const kepo::PreviewImage &) { ++shown; });
        kepo::PreviewImage image;
        QVERIFY(!cache.request(files[0], files.mid(1), {}, 1.0, height, &image));
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 20000);
        QVERIFY(cache.wait_idle(60000));
        QCOMPARE(cache.size(), fit);
        QVERIFY(cache.ready_bytes() <= kepo::PreviewCache::kReadyBudget);
        for (int i = 0; i < fit; ++i)
            QVERIFY2(cache.holds(files[i]), files[i].constData());
        const kepotest::SlowFs::Stats stats = fs.stats();
        for (int i = fit; i < kFiles; ++i)
            QCOMPARE(stats.files.value(QFileInfo(QFile::decodeName(files[i])).fileName()).bytes, 0);
        QVERIFY(fs.unmount());
    }

    // While the read queue reads on far ahead of a paused entry, the user jumps
    // to an entry not read yet: its file is read before any other file is
    // begun, and shown.
    void want_is_read_before_reading_on()
    {
        kepotest::SlowFs fs(source, {2, 10e6, 1.0});
        KEPO_REQUIRE_SLOWFS(fs);
        QVERIFY(list_the_share(fs));
        const QString shared = fs.path() + "/";
        const int far = u->previews.look_ahead() + 3;
        QVERIFY(far < kFiles - 2);
        const QByteArray farFile = QFile::encodeName(shared + name(far));
        const size_t start = g_reads->count();
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const Reads::Read &r : g_reads->since(start))
                    if (r.path == farFile)
                        return true;
                return false;
            },
            30000));
        const int target = kFiles - 1;
        const QByteArray wanted = QFile::encodeName(shared + name(target));
        const size_t mark = g_reads->count();
        for (const Reads::Read &r : g_reads->since(0))
            QVERIFY(r.path != wanted); // nearest first: not begun yet
        list->setCurrentRow(target);
        QTRY_VERIFY_WITH_TIMEOUT(shows_pixels(shared, target), 30000);

        // After the move no other file is begun until the most wanted one is
        // read to its last byte; pieces of a file under way may come back,
        // and so may opens of files ahead (two at most, as many as are
        // opened while another is read: one under way at the move, say),
        // but nothing of those is read.
        const qint64 size = QFileInfo(source + name(target)).size();
        qint64 got = 0;
        std::set<QByteArray> opened;
        for (const Reads::Read &r : g_reads->since(mark)) {
            if (got >= size)
                break;
            if (r.path == wanted)
                got += r.length;
            else if (r.length == 0)
                opened.insert(r.path);
            else
                QVERIFY2(opened.count(r.path) == 0, r.path.constData());
        }
        QVERIFY(opened.size() <= 2);
        QCOMPARE(got, size);
        mw.reset();
        QVERIFY(fs.unmount());
    }
};

KEPO_TEST_MAIN(TestShareRead)
#include "test_shareread.moc"
