// The decoding pipeline behind the previews, on two workers: what a user
// moving through the list can see go wrong when decodes overlap — a stale or
// stopped decode shown, the entry stopped on served late, a changed file
// served from before, a FIFO holding things up, quitting in the middle.
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/DecodeReply.h"
#include "support/JobInbox.h"
#include "support/KepoTest.h"
#include "support/ListWindowTest.h"
#include "support/PreviewWatch.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

kepo::DecodePipeline &pipeline() { return kepo::DecodePipeline::instance(); }

// Waits without running the event loop, so that no result is taken meanwhile.
bool wait_for(const std::function<bool()> &cond, int timeoutMs = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// A plain colour PNG: quick to write, but a long decode (no reduced decode for PNG).
bool make_big_png(const QString &path)
{
    QImage img(8000, 6000, QImage::Format_RGB32);
    img.fill(QColor(40, 90, 160));
    return img.save(path, "PNG");
}

} // namespace

class TestPipeline : public kepotest::ListWindowTest
{
    Q_OBJECT
    QString other;
    int smallRow = -1;

    QString file(int row) const { return folder + list->item(row)->text(); }
    int running() const { return pipeline().stats().running; }
    QString away() const { return dir.path() + "/away.png"; }

private slots:
    void initTestCase()
    {
        // Fewer workers than there are decodes to do, as on a small machine.
        qputenv("KEPO_DECODE_THREADS", "2");
        QCOMPARE(pipeline().threads(), 2);
        folder = dir.path() + "/photos/";
        other = dir.path() + "/other/";
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(other));
        QVERIFY(make_big_png(folder + "a0.png"));
        for (const char *n : {"a1.png", "a2.png", "a3.png", "a4.png", "a5.png"})
            QVERIFY(QFile::copy(folder + "a0.png", folder + n));
        QVERIFY(kepotest::make_image(folder + "s.jpg", 640, 480, "JPG"));
        QVERIFY(kepotest::make_image(other + "z.jpg", 300, 300, "JPG"));
    }
    void init()
    {
        QVERIFY(open_list_window(folder));
        // JPEG names come first: the small one, then the long PNGs.
        smallRow = list->row(list->findItems("s.jpg", Qt::MatchExactly).value(0));
        QCOMPARE(smallRow, 0);
        QCOMPARE(list->count(), 7);
    }
    void cleanup()
    {
        mw.reset();
        kepotest::wait_reading_stage_idle();
        KEPO_VERIFY_NO_DESCRIPTOR_UNDER(dir.path());
        // A file a test took away comes back.
        if (QFileInfo::exists(away())) {
            const QString f = folder + "a4.png";
            QVERIFY(QFileInfo(f).isDir() ? QDir().rmdir(f) : (!QFileInfo(f).exists() || QFile::remove(f)));
            QVERIFY(QFile::rename(away(), f));
        }
        QVERIFY(wait_for([] { return pipeline().stats().running == 0; }));
        pipeline().set_in_flight_budget(kepo::DecodePipeline::kInFlightBudget);
    }

    // A preview asked for and then superseded before its image came never
    // appears, not even inside a modal box's event loop.
    void stale_request_never_shown_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("finallyShown");
        QTest::newRow("newer move") << "move"
                                    << "s.jpg";
        QTest::newRow("other folder listed") << "relist"
                                             << "";
        QTest::newRow("reset") << "img_hide"
                               << "";
        QTest::newRow("examine") << "examine"
                                 << "";
    }
    void stale_request_never_shown()
    {
        QFETCH(QString, then);
        QFETCH(QString, finallyShown);
        kepotest::PreviewWatch watch;
        list->setCurrentRow(1);
        QVERIFY(!u->view2); // a long decode: nothing yet
        kepotest::BoxScript boxes({QMessageBox::Open});
        boxes.onBox = [](QMessageBox &) { QTest::qWait(300); };
        if (then == "move") {
            list->setCurrentRow(smallRow);
        } else if (then == "relist") {
            path = other;
            QVERIFY(kepotest::list_folder(*u, other));
        } else if (then == "img_hide") {
            u->img_hide();
        } else {
            u->Clicked(list->item(1)); // its first view is that very decode
            QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 20000);
            QVERIFY(u->view && u->view->isVisible());
        }
        QVERIFY(u->previews.wait_idle());
        QTest::qWait(100);
        QCOMPARE(watch.shown, finallyShown.isEmpty() ? QStringList() : QStringList{folder + finallyShown});
        if (finallyShown.isEmpty())
            QVERIFY(!u->view2);
    }

    // A preview still being decoded when a box comes up is handed over while
    // the box's own event loop runs, and shown as soon as the box closes.
    void result_arrives_inside_a_modal_loop()
    {
        list->setCurrentRow(1);
        QVERIFY(!u->view2);
        QMessageBox box(QMessageBox::Information, "KEPO", "...", QMessageBox::Ok);
        bool arrivedInside = false, shownInside = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!u->previews.waiting()) {
                arrivedInside = QApplication::activeModalWidget() == &box;
                shownInside = bool(u->view2);
                box.accept();
            }
        });
        poll.start(10);
        QTimer::singleShot(20000, &box, &QMessageBox::reject);
        box.exec();
        QVERIFY(arrivedInside);
        QVERIFY(!shownInside);
        QTRY_VERIFY(u->view2 && u->view2->fileName == file(1));
        QCOMPARE(u->view2->imageSize, QSize(8000, 6000));
    }

    // Two long decodes take both workers; a move to another entry stops the
    // one farthest from it, and that entry is shown before either long
    // decode ends. Neither long one is shown.
    void last_key_wins()
    {
        kepotest::PreviewWatch watch;
        const kepo::DecodePipeline::Stats before = pipeline().stats();
        long finishedAtShow = -1;
        watch.onShown = [&](const QString &) { finishedAtShow = pipeline().stats().finished; };
        list->setCurrentRow(1); // a0 and the look-ahead a1
        QVERIFY(wait_for([this] { return running() == 2; }));
        list->setCurrentRow(smallRow);
        QTRY_VERIFY(u->view2 && u->view2->fileName == folder + "s.jpg");
        // Only its own decode ended before it showed: it waited for no long one.
        QCOMPARE(finishedAtShow, before.finished + 1);
        QCOMPARE(watch.shown, QStringList{folder + "s.jpg"});
        QVERIFY(u->previews.wait_idle());
        QVERIFY(pipeline().stats().stopped > before.stopped);
        QVERIFY(u->previews.counts.discarded > 0);
        QTest::qWait(100);
        QCOMPARE(watch.shown, QStringList{folder + "s.jpg"});
    }

    // A held key over entries that take long to decode: everything asked for
    // on the way is superseded, and the entry stopped on is the one shown,
    // with no backlog of earlier entries decoded before it.
    void held_key_ends_on_the_last_entry()
    {
        list->setCurrentRow(smallRow);
        QTRY_VERIFY(u->view2);
        QVERIFY(u->previews.wait_idle());
        kepotest::PreviewWatch watch;
        const int last = list->count() - 1;
        long finishedAtLastKey = -1, finishedAtShow = -1;
        connect(list, &QListWidget::currentRowChanged, this, [&](int row) {
            if (row == last)
                finishedAtLastKey = pipeline().stats().finished;
        });
        watch.onShown = [&](const QString &f) {
            if (f == file(last))
                finishedAtShow = pipeline().stats().finished;
        };
        for (int i = 0; i < last; ++i)
            QCoreApplication::postEvent(list,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true));
        QTRY_COMPARE(list->currentRow(), last);
        QTRY_VERIFY_WITH_TIMEOUT(u->view2->fileName == file(last), 20000);
        QCOMPARE(watch.shown.count(file(last)), 1);
        // What was shown came in the order of the list.
        int before = smallRow;
        for (const QString &f : watch.shown) {
            const int row = list->row(list->findItems(QFileInfo(f).fileName(), Qt::MatchExactly).value(0));
            QVERIFY2(row > before, qPrintable(f));
            before = row;
        }
        // At most what was already running when the key came, and its own.
        QVERIFY2(finishedAtShow - finishedAtLastKey <= pipeline().threads(),
                 qPrintable(QString::number(finishedAtShow - finishedAtLastKey)));
    }

    void file_changed_while_decoding_is_decoded_afresh()
    {
        const QString f = folder + "a5.png";
        const QByteArray before = kepotest::read_file(f);
        list->setCurrentRow(list->row(list->findItems("a5.png", Qt::MatchExactly).value(0)));
        QVERIFY(kepotest::make_image(f, 333, 555, "PNG")); // while it is queued or running
        QTRY_VERIFY_WITH_TIMEOUT(u->view2 && u->view2->fileName == f, 20000);
        QCOMPARE(u->view2->imageSize, QSize(333, 555));
        QCOMPARE(u->view2->size(), QSize(303, 503));
        QVERIFY(kepotest::write_file(f, before));
    }

    // An entry whose file goes while its preview is decoded gets the
    // unreadable preview, as one that was gone when moved onto does; the
    // previous entry's image does not stay on screen for it.
    void entry_gone_while_decoding_shows_unreadable_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("removed") << "remove";
        QTest::newRow("moved away") << "move";
        QTest::newRow("replaced by a folder") << "folder";
        QTest::newRow("replaced by a FIFO") << "fifo";
    }
    void entry_gone_while_decoding_shows_unreadable()
    {
        QFETCH(QString, how);
        const QString f = folder + "a4.png";
        const int row = list->row(list->findItems("a4.png", Qt::MatchExactly).value(0));
        list->setCurrentRow(smallRow);
        QTRY_VERIFY(u->view2 && u->view2->fileName == folder + "s.jpg");
        list->setCurrentRow(row);
        QVERIFY(!u->previews.holds(QFile::encodeName(f))); // its decode is queued or running
        // Before the event loop runs again, so before any result is taken.
        QVERIFY(QFile::rename(f, away()));
        if (how == "folder")
            QVERIFY(QDir().mkdir(f));
        else if (how == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(f).constData(), 0644), 0);
        QTRY_VERIFY_WITH_TIMEOUT(u->view2 && u->view2->fileName == f, 20000);
        QVERIFY(u->view2->imageSize.isEmpty());
        QVERIFY(u->view2->imageLabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(u->view2->size(), QSize(800, 600));
        QVERIFY(!u->previews.waiting());
    }

    // Decodes are let in only as far as the memory budget goes, or one alone.
    void in_flight_memory_stays_within_the_budget()
    {
        const qint64 one = kepo::preview_decode_bytes(QFile::encodeName(file(1)), 1.0);
        // A PNG preview holds its rows reduced, far less than the whole image.
        QVERIFY(one > 750LL * 563 * 4 && one < 8000LL * 6000 * 4 / 4);
        pipeline().set_in_flight_budget(one + one / 2);
        pipeline().reset_peak();
        list->setCurrentRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(u->view2 && u->view2->fileName == file(1), 20000);
        QVERIFY(u->previews.wait_idle());
        // Its neighbours' long decodes waited; a small one could run beside it.
        QVERIFY(pipeline().stats().peakInFlightBytes >= one);
        QVERIFY(pipeline().stats().peakInFlightBytes <= one + one / 2);
        pipeline().set_in_flight_budget(one / 2);
        pipeline().reset_peak();
        list->setCurrentRow(5);
        QTRY_VERIFY_WITH_TIMEOUT(u->view2 && u->view2->fileName == file(5), 20000);
        QVERIFY(u->previews.wait_idle());
        QCOMPARE(pipeline().stats().peakInFlightBytes, one); // one at a time, each alone above the budget
    }

    // Jobs given straight to the pipeline: a stopped decode yields nothing to
    // show, a FIFO does not hold a worker.
    void stopped_or_unreadable_job_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("stopped while running") << "stop";
        QTest::newRow("FIFO") << "fifo";
    }
    void stopped_or_unreadable_job()
    {
        QFETCH(QString, what);
        const QString fifo = dir.path() + "/pipe.png";
        if (what == "fifo" && !QFileInfo::exists(fifo))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        kepotest::JobInbox inbox;
        auto job = std::make_shared<kepo::DecodeJob>();
        job->path = QFile::encodeName(what == "fifo" ? fifo : file(1));
        job->stamp = kepo::FileStamp::of(job->path);
        job->mailbox = inbox.mailbox;
        const long stoppedBefore = pipeline().stats().stopped;
        pipeline().schedule({{job, 0}});
        if (what == "stop") {
            QVERIFY(wait_for([] { return pipeline().stats().running == 1; }));
            job->stop.store(true);
        }
        QTRY_COMPARE(inbox.jobs.size(), size_t(1));
        QCOMPARE(inbox.jobs[0].get(), job.get());
        QVERIFY(job->preview.image.isNull());
        QCOMPARE(job->stopped, what == "stop");
        QCOMPARE(pipeline().stats().stopped, stoppedBefore + (what == "stop" ? 1 : 0));
    }

    // A PNG decode stopped part way on a worker prints nothing on the
    // terminal, whether it is a preview, a full decode or a file above 256 MB
    // read as it goes; a PNG that is really broken is still reported there.
    void stopped_png_decode_prints_nothing_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("full");
        QTest::newRow("preview stopped") << "stop" << false;
        QTest::newRow("full decode stopped") << "stop" << true;
        QTest::newRow("above 256 MB, stopped") << "huge" << true;
        QTest::newRow("broken, not stopped") << "broken" << true;
    }
    void stopped_png_decode_prints_nothing()
    {
        QFETCH(QString, what);
        QFETCH(bool, full);
        QString png = file(1);
        if (what != "stop") {
            png = dir.path() + "/" + what + ".png";
            QFile::remove(png);
            QVERIFY(QFile::copy(file(1), png));
            if (what == "huge") {
                QCOMPARE(::truncate(QFile::encodeName(png).constData(), 300LL << 20), 0);
            } else {
                QByteArray data = kepotest::read_file(png);
                data[data.size() / 2] = char(data[data.size() / 2] ^ 0x55); // inside the image data: a CRC error
                QVERIFY(kepotest::write_file(png, data));
            }
        }
        kepotest::JobInbox inbox;
        auto job = std::make_shared<kepo::DecodeJob>();
        job->kind = full ? kepo::DecodeJob::Kind::Full : kepo::DecodeJob::Kind::Preview;
        job->path = QFile::encodeName(png);
        job->stamp = kepo::FileStamp::of(job->path);
        job->mailbox = inbox.mailbox;
        const QByteArray printed = kepotest::printed_by([&] {
            pipeline().schedule({{job, 0}});
            if (what != "broken") {
                QVERIFY(wait_for([] { return pipeline().stats().running == 1; }));
                job->stop.store(true);
            }
            QVERIFY(QTest::qWaitFor([&] { return inbox.jobs.size() == 1; }, 20000));
        });
        QCOMPARE(inbox.jobs.size(), size_t(1));
        QVERIFY(job->full.isNull() && job->preview.image.isNull());
        if (what == "broken") {
            QVERIFY2(printed.contains("libpng error"), printed.constData());
        } else {
            QVERIFY(job->stopped);
            QVERIFY2(printed.isEmpty(), printed.constData());
        }
    }

    // A full-size decode on the workers gives what a direct one gives, in the
    // GUI thread, and nothing at all once its receiver is gone.
    void full_decode_on_workers()
    {
        const QByteArray jpeg = QFile::encodeName(folder + "s.jpg");
        QImage got;
        bool called = false;
        QObject receiver;
        kepo::decode_full_on_workers(jpeg, &receiver, [&](QImage img) {
            QCOMPARE(QThread::currentThread(), qApp->thread());
            got = img;
            called = true;
        });
        QTRY_VERIFY(called);
        QCOMPARE(got, kepo::decode_full(jpeg));
        QCOMPARE(got.size(), QSize(640, 480));

        bool late = false;
        {
            QObject gone;
            kepo::decode_full_on_workers(QFile::encodeName(file(1)), &gone, [&](QImage) { late = true; });
            QVERIFY(wait_for([] { return pipeline().stats().running >= 1; }));
        }
        QVERIFY(wait_for([] { return pipeline().stats().running == 0; }));
        QTest::qWait(50);
        QVERIFY(!late);
    }

    // A decode stopped early gives no image, whatever the format would make
    // of the part it read.
    void stop_flag_ends_a_decode()
    {
        QVERIFY(kepotest::make_image(dir.path() + "/j.jpg", 1200, 900, "JPG"));
        for (const QString &f : {file(1), dir.path() + "/j.jpg"}) {
            const std::atomic<bool> stop{true};
            QVERIFY(kepo::decode_preview(QFile::encodeName(f), 1.0, 500.0, &stop).image.isNull());
            const std::atomic<bool> go{false};
            QVERIFY(!kepo::decode_preview(QFile::encodeName(f), 1.0, 500.0, &go).image.isNull());
        }
    }

    // The list window goes while its decodes run: they stop rather than run
    // to the end, and nothing of theirs arrives anywhere.
    void closing_while_decoding_stops_them()
    {
        const long before = pipeline().stats().stopped;
        list->setCurrentRow(1);
        QVERIFY(wait_for([this] { return running() == 2; }));
        kepotest::PreviewWatch watch;
        mw.reset();
        QVERIFY(wait_for([] { return pipeline().stats().running == 0; }, 5000));
        QCOMPARE(pipeline().stats().stopped, before + 2);
        QTest::qWait(50);
        QVERIFY(watch.shown.isEmpty());
        QVERIFY(open_list_window(folder));
        list->setCurrentRow(smallRow);
        QTRY_VERIFY(u->view2 && u->view2->fileName == folder + "s.jpg");
    }
};

KEPO_TEST_MAIN(TestPipeline)
#include "test_pipeline.moc"
