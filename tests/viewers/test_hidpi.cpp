// The windows at the display's scale (QT_SCALE_FACTOR: ctest runs this at 1,
// 1.5 and 2): places and sizes in logical pixels, pictures at device pixels.
#include "control/Example.h"
#include "pipeline/FullDecode.h"
#include "support/KepoTest.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"
#include "viewers/ZoomLabel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

#include <cmath>
#include <cstring>

namespace {

qreal scale() { return qApp->primaryScreen()->devicePixelRatio(); }

int dev(double logical) { return int(std::floor(logical * scale() + 0.5)); }

// Every pixel its own colour, so that any resampling, a row or column made
// twice or a shift by a fraction of a pixel shows.
QImage fine_pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 s = 12345;
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            line[x] = qRgb(int(s >> 24), int((s >> 16) & 0xFF), int((s >> 8) & 0xFF));
        }
    }
    return img;
}

bool rows_repeat(const QImage &img)
{
    for (int y = 1; y < img.height(); ++y) {
        if (std::memcmp(img.constScanLine(y), img.constScanLine(y - 1), size_t(img.bytesPerLine())) == 0)
            return true;
    }
    return false;
}

// The window's device pixels, painted as its backing store is (the offscreen
// platform of Qt 5 cuts a grab of the window to its logical size).
QImage grab(QWidget *window) { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The part of `label` its window shows, as the window's device pixels have it.
QImage drawn(QWidget *window, QLabel *label, QRect *deviceRect)
{
    QWidget *viewport = label->parentWidget();
    const QRect visible = QRect(label->mapTo(window, QPoint(0, 0)), label->size())
                          & QRect(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
    const QImage shot = grab(window);
    *deviceRect = QRect(QPoint(dev(visible.left()), dev(visible.top())),
                        QPoint(dev(visible.right() + 1) - 1, dev(visible.bottom() + 1) - 1));
    return shot.copy(*deviceRect);
}

// Empty when what `window` shows of `label` is `source` pixel for pixel, the
// label's first device pixel on the image's first one.
QString mismatch(QWidget *window, QLabel *label, const QImage &source)
{
    QRect r;
    QImage shot = drawn(window, label, &r);
    const QPoint labelAt(dev(label->mapTo(window, QPoint(0, 0)).x()), dev(label->mapTo(window, QPoint(0, 0)).y()));
    // A label of whole logical pixels may reach a device pixel beyond the image.
    const QRect within = r & QRect(labelAt, source.size());
    shot = shot.copy(within.translated(-r.topLeft()));
    r = within;
    const QImage wanted = source.copy(QRect(r.topLeft() - labelAt, r.size()));
    if (shot.size() != wanted.size())
        return QString("drawn %1x%2, the image has %3x%4 there")
            .arg(shot.width())
            .arg(shot.height())
            .arg(wanted.width())
            .arg(wanted.height());
    int wrong = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) != wanted.pixel(x, y)) {
                if (!wrong)
                    first = QPoint(x, y);
                ++wrong;
            }
    if (wrong)
        return QString("%1 of %2 device pixels differ from the image's, the first at %3,%4 of %5x%6")
            .arg(wrong)
            .arg(shot.width() * shot.height())
            .arg(first.x())
            .arg(first.y())
            .arg(shot.width())
            .arg(shot.height());
    if (rows_repeat(shot))
        return QString("a device row is a copy of its neighbour");
    return QString();
}

bool settle(QImageViewer1 &z)
{
    QElapsedTimer t;
    t.start();
    while (static_cast<ZoomLabel *>(z.imageLabel)->settling() && t.elapsed() < 10000) {
        kepotest::DecodeGate::deliver();
        QTest::qWait(5);
    }
    return !static_cast<ZoomLabel *>(z.imageLabel)->settling();
}

} // namespace

class TestHiDpi : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void scale_is_the_one_asked_for()
    {
        const QByteArray asked = qgetenv("QT_SCALE_FACTOR");
        QCOMPARE(scale(), asked.isEmpty() ? 1.0 : asked.toDouble());
    }

    // The control window stays at its place and size in logical pixels;
    // its window holds them in device pixels.
    void control_window()
    {
        Example ex;
        ex.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ex));
        QCOMPARE(ex.geometry(), QRect(50, 100, 380, 480));
        QCOMPARE(ex.devicePixelRatioF(), scale());
        QCOMPARE(grab(&ex).size(), QSize(dev(380), dev(480)));
    }

    // The picture drawn one image pixel per device pixel: the preview (500
    // logical pixels high), the zoom viewer's first view (600) once its full
    // image is in, the zoom viewer's 100 %. Each image is of the size that
    // this takes, at this scale.
    void pictures_at_device_pixels_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QSize>("image");
        QTest::newRow("preview") << "preview" << QSize(dev(600), dev(500));
        QTest::newRow("zoom first view") << "first view" << QSize(dev(800), dev(600));
        QTest::newRow("zoom 100 %") << "100" << QSize(dev(700), dev(400));
        // A size no whole number of logical pixels gives at 1.5.
        QTest::newRow("zoom 100 %, odd size") << "100" << QSize(701, 401);
        QTest::newRow("zoom 100 % after steps") << "+-+100" << QSize(dev(700), dev(400));
    }
    void pictures_at_device_pixels()
    {
        QFETCH(QString, where);
        QFETCH(QSize, image);
        const QImage source = fine_pattern(image.width(), image.height());
        QVERIFY(!rows_repeat(source));
        const QString path = dir.path() + QStringLiteral("/%1x%2.png").arg(image.width()).arg(image.height());
        QVERIFY(source.save(path, "PNG"));

        if (where == "preview") {
            QImageViewer2 p;
            p.open(path);
            QVERIFY(QTest::qWaitForWindowExposed(&p));
            QCOMPARE(p.imageLabel->size(), QSize(600, 500));
            QTRY_COMPARE(mismatch(&p, p.imageLabel, source), QString());
            return;
        }
        QImageViewer1 z;
        const QByteArray native = QFile::encodeName(path);
        z.examine(path, native, kepo::decode_preview(native, z.devicePixelRatioF(), QImageViewer1::kFirstViewHeight));
        QVERIFY(QTest::qWaitForWindowExposed(&z));
        QTRY_VERIFY(z.has_full_image());
        if (where != "first view") {
            for (const QChar c : where) {
                if (c == '+')
                    z.zoomIn();
                else if (c == '-')
                    z.zoomOut();
            }
            z.normalSize();
        }
        QVERIFY(settle(z));
        QTRY_COMPARE(mismatch(&z, z.imageLabel, source), QString());
    }

    // A zoom step below the image's own size is drawn from a copy made at
    // the label's device pixels.
    void zoom_step_at_device_pixels()
    {
        const QString path = dir.path() + "/step.jpg";
        QVERIFY(fine_pattern(4000, 3000).save(path, "JPG", 90));
        QImageViewer1 z;
        const QByteArray native = QFile::encodeName(path);
        z.examine(path, native, kepo::decode_preview(native, z.devicePixelRatioF(), QImageViewer1::kFirstViewHeight));
        QVERIFY(QTest::qWaitForWindowExposed(&z));
        QTRY_VERIFY(z.has_full_image());
        z.zoomOut();
        QVERIFY(settle(z));
        QCOMPARE(z.imageLabel->size(), QSize(720, 540));
        const QSize device(dev(720), dev(540));
        QCOMPARE(static_cast<ZoomLabel *>(z.imageLabel)->reduced_size(), device);
        const QImage copy = kepo::decode_full(native).scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QTRY_COMPARE(mismatch(&z, z.imageLabel, copy.convertToFormat(QImage::Format_RGB32)), QString());
    }
};

KEPO_TEST_MAIN(TestHiDpi)
#include "test_hidpi.moc"
