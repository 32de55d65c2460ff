// Background image work handed back to the GUI thread.
#include "decode/ImageDecode.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/FullDecode.h"
#include "support/KepoTest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <map>
#include <sys/stat.h>

// Checks how background image work comes back: it runs on a worker of the decode pipeline, and its
// QImage reaches the callback once, on the GUI thread, when an event loop runs. Waiting for the
// jobs and processing events are separate steps in the tests, which shows at what point the
// callback comes. If the receiver is gone by then, nothing is called.
class TestFullDecode : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString f(const QString &name) const { return dir.path() + "/" + name; }

private slots:
    void initTestCase()
    {
        QVERIFY(kepotest::make_image(f("photo.jpg"), 640, 480, "JPG"));
        QVERIFY(kepotest::make_image(f("picture.png"), 300, 500, "PNG"));
        QVERIFY(kepotest::write_file(f("text.jpg"), "no image here"));
        QCOMPARE(::mkfifo(QFile::encodeName(f("fifo.jpg")).constData(), 0644), 0);
    }

    void gives_what_decode_full_gives_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readable");
        QTest::newRow("jpeg") << "photo.jpg" << true;
        QTest::newRow("png") << "picture.png" << true;
        QTest::newRow("not an image") << "text.jpg" << false;
        QTest::newRow("fifo") << "fifo.jpg" << false;
        QTest::newRow("missing") << "missing.jpg" << false;
    }
    void gives_what_decode_full_gives()
    {
        QFETCH(QString, name);
        QFETCH(bool, readable);
        const QByteArray path = QFile::encodeName(f(name));
        QObject receiver;
        int calls = 0;
        QImage got;
        QThread *thread = nullptr;
        kepo::decode_full_async(path, &receiver, [&](QImage image) {
            ++calls;
            got = std::move(image);
            thread = QThread::currentThread();
        });
        QCOMPARE(calls, 0); // never from inside the call
        kepo::wait_image_jobs();
        QCOMPARE(calls, 0); // only an event loop delivers
        QCoreApplication::processEvents();
        QCOMPARE(calls, 1);
        QCOMPARE(thread, QCoreApplication::instance()->thread());
        // Two null images compare equal, so the next check alone would pass even if nothing could
        // be decoded; this one rules that out.
        QCOMPARE(got.isNull(), !readable);
        QCOMPARE(got, kepo::decode_full(path));
    }

    void nothing_is_delivered_to_a_destroyed_receiver()
    {
        // The gate is set up before the decode is asked for and released after the receiver is
        // deleted, so the result comes too late for it. The gate's count of one keeps the test
        // from passing merely because no work was done.
        kepotest::DecodeGate gate;
        auto *receiver = new QObject;
        bool called = false;
        kepo::decode_full_async(QFile::encodeName(f("photo.jpg")), receiver, [&](QImage) { called = true; });
        delete receiver;
        gate.release();
        kepotest::DecodeGate::deliver();
        QCOMPARE(gate.calls(), 1);
        QVERIFY(!called);
    }

    void each_job_is_delivered_once()
    {
        QObject receiver;
        // Touched only on the GUI thread, so it needs no lock. The width identifies the job: 24
        // keys counted once each mean none lost and none doubled, in whatever order they came.
        std::map<int, int> seen; // width -> deliveries
        for (int w = 1; w <= 24; ++w) {
            kepo::run_image_job(
                [w] {
                    // Three rows of 4-byte pixels, which is the size declared for the job: 288
                    // bytes for w = 24.
                    QImage img(w, 3, QImage::Format_RGB32);
                    img.fill(Qt::white);
                    return img;
                },
                w * 3 * 4, &receiver, [&](QImage img) { ++seen[img.width()]; });
        }
        kepo::wait_image_jobs();
        QCoreApplication::processEvents();
        QCOMPARE(int(seen.size()), 24);
        for (const auto &[w, n] : seen)
            QCOMPARE(n, 1);
    }

    // Background copies share the decoders' workers and budget and come back
    // through the same mailbox, also inside a box's own event loop.
    void image_work_runs_on_the_pipeline_and_arrives_in_a_nested_loop()
    {
        kepo::DecodePipeline &pipeline = kepo::DecodePipeline::instance();
        // Earlier jobs must be over first, or they would add to the finished count compared below.
        pipeline.wait_idle();
        const long finishedBefore = pipeline.stats().finished;
        pipeline.reset_peak();
        QObject receiver;
        QImage got;
        QThread *worker = nullptr;
        // Far above the 256 bytes of the 8x8 image, so the peak shows that the declared size is
        // what is counted.
        constexpr qint64 kBytes = 123456;
        kepo::run_image_job(
            [&worker] {
                worker = QThread::currentThread();
                QImage img(8, 8, QImage::Format_RGB32);
                img.fill(Qt::red);
                return img;
            },
            kBytes, &receiver, [&](QImage img) { got = std::move(img); });
        QEventLoop nested; // as a modal box runs one
        // Fires only once nested runs, so the image is taken inside that loop; quit() then lets
        // exec() return.
        QTimer::singleShot(0, &nested, [&] {
            QTRY_VERIFY(!got.isNull());
            nested.quit();
        });
        nested.exec();
        QCOMPARE(got.pixelColor(3, 3), QColor(Qt::red));
        QVERIFY(worker && worker != QCoreApplication::instance()->thread());
        QCOMPARE(pipeline.stats().finished, finishedBefore + 1);
        QVERIFY(pipeline.stats().peakInFlightBytes >= kBytes);
    }
};

KEPO_TEST_MAIN(TestFullDecode)
#include "test_fulldecode.moc"
