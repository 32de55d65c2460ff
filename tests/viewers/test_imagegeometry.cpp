// Size and scale arithmetic of the viewers.
#include "support/KepoTest.h"
#include "viewers/ImageGeometry.h"

#include <QApplication>

// Checks the viewers' size and scale arithmetic on bare numbers, without making a viewer. Table
// rows give an image and a target height and expect the window's size, the label's size and the
// scale that links them. Other tests fix how fractions are cut or rounded, where a scroll bar goes
// after a zoom step, and at which exact values zooming stops.
class TestImageGeometry : public QObject
{
    Q_OBJECT
private slots:
    void fit_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("height");
        QTest::addColumn<QSize>("margin");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("label");
        const QSize pv = kepo::kPreviewMargin, zm = kepo::kZoomMargin;
        const double ph = kepo::kPreviewHeight, zh = kepo::kZoomHeight;
        // 666.67 is cut to 666 for the window, rounded to 667 for the image.
        QTest::newRow("preview 600x450") << QSize(600, 450) << ph << pv << QSize(669, 503) << QSize(667, 500);
        // 500 / 800 = 0.625, so the label is 250x500; the margin of 3 each way makes the window
        // 253x503.
        QTest::newRow("preview 400x800") << QSize(400, 800) << ph << pv << QSize(253, 503) << QSize(250, 500);
        QTest::newRow("preview 500 high") << QSize(731, 500) << ph << pv << QSize(734, 503) << QSize(731, 500);
        QTest::newRow("preview very wide") << QSize(30000, 150) << ph << pv << QSize(100003, 503) << QSize(100000, 500);
        QTest::newRow("preview 4000x3000") << QSize(4000, 3000) << ph << pv << QSize(669, 503) << QSize(667, 500);
        QTest::newRow("zoom 900x600") << QSize(900, 600) << zh << zm << QSize(918, 640) << QSize(900, 600);
        QTest::newRow("zoom 3000x4000") << QSize(3000, 4000) << zh << zm << QSize(468, 640) << QSize(450, 600);
        QTest::newRow("zoom 700x3999") << QSize(700, 3999) << zh << zm << QSize(123, 640) << QSize(105, 600);
    }
    void fit()
    {
        QFETCH(QSize, image);
        QFETCH(double, height);
        QFETCH(QSize, margin);
        QFETCH(QSize, window);
        QFETCH(QSize, label);
        const kepo::FitGeometry g = kepo::fit_to_height(image, height, margin);
        QCOMPARE(g.window, window);
        // The label is worked out from the returned scale, not from the window, so the two may
        // differ by a pixel as well as by the margin.
        QCOMPARE(kepo::scaled_size(image, g.perc), label);
        QCOMPARE(g.perc, height / image.height());
    }

    void cut_and_round()
    {
        QCOMPARE(kepo::cut(666.67), 666);
        QCOMPARE(kepo::cut(-2.5), -2);
        QCOMPARE(kepo::cut(-0.9), 0);
        QCOMPARE(kepo::round_half_up(666.67), 667);
        QCOMPARE(kepo::round_half_up(2.5), 3);
        QCOMPARE(kepo::round_half_up(2.49), 2);
        // Halves go up, not away from zero: -2.5 gives -2, where std::round would give -3.
        QCOMPARE(kepo::round_half_up(-2.5), -2);
    }

    void scroll_step_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("page");
        QTest::addColumn<double>("factor");
        QTest::addColumn<int>("expected");
        // The rows follow value * factor + (factor - 1) * page / 2, cut to a whole number; the
        // second term keeps the middle of the page in place.
        QTest::newRow("in from middle") << 100 << 50 << 1.1 << 112; // 110 + 2.5
        QTest::newRow("in from start") << 0 << 600 << 1.1 << 30;
        QTest::newRow("out from start") << 0 << 50 << 0.9 << -2;      // -2.5 cut toward zero
        QTest::newRow("out from middle") << 200 << 100 << 0.9 << 175; // 180 - 5
        QTest::newRow("same scale") << 77 << 40 << 1.0 << 77;
    }
    void scroll_step()
    {
        QFETCH(int, value);
        QFETCH(int, page);
        QFETCH(double, factor);
        QFETCH(int, expected);
        QCOMPARE(kepo::scroll_value_after_step(value, page, factor), expected);
    }

    void zoom_conditions()
    {
        // One side below 1800 is enough to zoom in, and one side above 400 is enough to zoom out;
        // a value equal to its limit does not count.
        QVERIFY(kepo::zoom_in_allowed(5000, 1799.9));
        QVERIFY(kepo::zoom_in_allowed(1799, 5000));
        QVERIFY(!kepo::zoom_in_allowed(1800, 1800));
        QVERIFY(kepo::zoom_out_allowed(400, 400.1));
        QVERIFY(kepo::zoom_out_allowed(401, 10));
        QVERIFY(!kepo::zoom_out_allowed(400, 400));
        // 600 / 4000 is exactly the limit: not above it.
        QVERIFY(!kepo::zoom_out_enabled(1.0 * (600.0 / 4000)));
        // 600 / 3999 is about 0.15004, just above the limit of 0.15.
        QVERIFY(kepo::zoom_out_enabled(1.0 * (600.0 / 3999)));
        QVERIFY(kepo::zoom_out_enabled(0.15 * 1.1));
    }
};

KEPO_TEST_MAIN(TestImageGeometry)
#include "test_imagegeometry.moc"
