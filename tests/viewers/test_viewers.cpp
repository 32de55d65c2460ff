// The preview viewer and the zoom viewer on generated image files.
#include "pipeline/FullDecode.h"
#include "support/KepoTest.h"
#include "viewers/ImageGeometry.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"
#include "viewers/ZoomLabel.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>

#include <QPainter>
#include <QScreen>
#include <atomic>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the preview viewer and the zoom viewer on files in a temporary directory and checks their
// windows, labels, actions and drawn pixels. A viewer is filled either by open(), which has the
// whole image on return, or by examine(), which shows a first view while the full image is decoded
// in the background. For the second way a DecodeGate is made before examine(), then released and
// delivered, so that the state before and after the full image arrives can be checked. A second
// viewer filled by open() often serves as the reference, compared through the text that
// geometry_of() makes.
void drag(QWidget *target, QPoint from, QPoint to, Qt::MouseButtons held)
{
    // Both points are given in global coordinates and mapped to the widget here, since a handler
    // may use either form.
    const QPoint local = target->mapFromGlobal(from);
    // sendEvent() handles the event before it returns, so the events can live on the stack and the
    // window has already moved when drag() ends.
    QMouseEvent press(QEvent::MouseButtonPress, local, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // A move event has no button of its own; the buttons down during the move go in the separate
    // set, and `held` decides whether this counts as a drag.
    QMouseEvent move(QEvent::MouseMove, target->mapFromGlobal(to), to, Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

// Everything of the zoom viewer's geometry that a user can see or a step uses.
QString geometry_of(QImageViewer1 &z)
{
    // Pending layout and scroll bar changes are carried out first, otherwise the values and maxima
    // read below could still be those before the last step.
    QApplication::processEvents();
    // One string for the whole state lets a single QCOMPARE check it and print both sides when
    // they differ. The three doubles are written with 12 significant digits, so rounding noise in
    // the last places does not count as a difference.
    return QString("window %1,%2 %3x%4 label %5x%6 scale %7 ww %8 hh %9 bars %10,%11 of %12,%13 actions %14%15%16")
        .arg(z.x())
        .arg(z.y())
        .arg(z.width())
        .arg(z.height())
        .arg(z.imageLabel->width())
        .arg(z.imageLabel->height())
        .arg(z.scaleFactor, 0, 'g', 12)
        .arg(z.ww, 0, 'g', 12)
        .arg(z.hh, 0, 'g', 12)
        .arg(z.scrollArea->horizontalScrollBar()->value())
        .arg(z.scrollArea->verticalScrollBar()->value())
        .arg(z.scrollArea->horizontalScrollBar()->maximum())
        .arg(z.scrollArea->verticalScrollBar()->maximum())
        .arg(int(z.zoomInAct->isEnabled()))
        .arg(int(z.zoomOutAct->isEnabled()))
        .arg(int(z.normalSizeAct->isEnabled()));
}

// "+" zoom in, "-" zoom out, "g" the image at its own size.
void apply(const QString &steps, QImageViewer1 &z)
{
    // Steps run from left to right, and any other character is passed over: "++g-" is two steps
    // in, the own size, then one step out.
    for (const QChar c : steps) {
        if (c == '+')
            z.zoomIn();
        else if (c == '-')
            z.zoomOut();
        else if (c == 'g')
            z.normalSize();
    }
}

// The examine step as the list runs it, with the first view decoded here.
void examine(QImageViewer1 &z, const QString &file)
{
    // The decoder takes the name as bytes in the file system's encoding, while the viewer is given
    // both this and the QString.
    const QByteArray path = QFile::encodeName(file);
    z.examine(file, path, kepo::decode_preview(path, z.devicePixelRatioF(), QImageViewer1::kFirstViewHeight));
}

// The cast is unchecked and holds only because the zoom viewer's label is a ZoomLabel; the
// preview's label must not be passed through here.
ZoomLabel *zoom_label(QImageViewer1 &z) { return static_cast<ZoomLabel *>(z.imageLabel); }

// Delivers background work until no reduced copy is awaited.
bool settle(QImageViewer1 &z)
{
    QElapsedTimer t;
    t.start();
    // Bounded to 10 seconds, so a copy that never arrives makes the caller's QVERIFY fail instead
    // of hanging the run. qWait() runs the event loop between the deliveries.
    while (zoom_label(z)->settling() && t.elapsed() < 10000) {
        kepotest::DecodeGate::deliver();
        QTest::qWait(5);
    }
    return !zoom_label(z)->settling();
}

// In the order top left, top right, bottom left, bottom right; quadrant_mismatch() and the test
// that paints the image both index by it.
const QRgb kQuadrants[4] = {qRgb(220, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 220), qRgb(230, 220, 40)};

// The label as drawn: each quadrant's centre in its colour.
QString quadrant_mismatch(QLabel *label)
{
    // grab() renders the whole label, including what the scroll area hides, and the size is taken
    // from the picture because it is in device pixels.
    const QImage shot = label->grab().toImage();
    const int w = shot.width(), h = shot.height();
    const QPoint centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int i = 0; i < 4; ++i) {
        const QRgb got = shot.pixel(centres[i]);
        // The differences of the three channels are added up. The limit of 60 leaves room for JPEG
        // loss and smoothing, yet cannot confuse two quadrants: the closest pair, red and yellow,
        // is 10 + 190 + 10 = 210 apart.
        const int d = qAbs(qRed(got) - qRed(kQuadrants[i])) + qAbs(qGreen(got) - qGreen(kQuadrants[i]))
                      + qAbs(qBlue(got) - qBlue(kQuadrants[i]));
        if (d > 60)
            return QString("quadrant %1 at %2,%3 of %4x%5 is %6")
                .arg(i)
                .arg(centres[i].x())
                .arg(centres[i].y())
                .arg(w)
                .arg(h)
                .arg(got, 0, 16);
    }
    // An empty string means a match, so a QCOMPARE with QString() shows the text above when it
    // fails.
    return QString();
}

} // namespace

// Each test with a partner named *_data runs once per row of that partner's table. The directory
// belongs to the test object, so files made in one test or row are still there in the next.
class TestViewers : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    // Makes the image on first use and returns the same file from then on. A test that moves or
    // changes its file has to work on a copy, as failed_full_decode() does.
    QString image(int w, int h, const char *format = "JPG")
    {
        // The name holds the size and the format, such as 600x450.jpg, so the JPG and PNG of one
        // size are separate files.
        const QString p = dir.path() + QStringLiteral("/%1x%2.%3").arg(w).arg(h).arg(QString(format).toLower());
        if (!QFileInfo::exists(p))
            kepotest::make_image(p, w, h, format);
        return p;
    }
    // Gives the path of something that has an image's name but cannot be decoded. The kind becomes
    // part of the name, with spaces replaced: "broken link" is bad_broken_link.jpg.
    QString unreadable(const QString &kind)
    {
        const QString p = dir.path() + "/bad_" + QString(kind).replace(' ', '_') + ".jpg";
        // exists() follows links and so says no for a dangling one; isSymLink() is what recognises
        // the link made by an earlier call.
        if (QFileInfo::exists(p) || QFileInfo(p).isSymLink())
            return p;
        // Opening a fifo for reading blocks until a writer comes, so a viewer that simply opened
        // this path would hang here rather than fail.
        if (kind == "text")
            kepotest::write_file(p, "no image here");
        else if (kind == "folder")
            QDir().mkdir(p);
        else if (kind == "fifo")
            ::mkfifo(QFile::encodeName(p).constData(), 0644);
        else if (kind == "broken link")
            ::symlink("/nonexistent.jpg", QFile::encodeName(p).constData());
        return p;
    }

private slots:
    void preview_geometry_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("label");
        QTest::newRow("600x450 enlarged") << QSize(600, 450) << QSize(669, 503) << QSize(667, 500);
        QTest::newRow("400x800") << QSize(400, 800) << QSize(253, 503) << QSize(250, 500);
        QTest::newRow("exactly 500 high") << QSize(640, 500) << QSize(643, 503) << QSize(640, 500);
        QTest::newRow("900x600 reduced") << QSize(900, 600) << QSize(753, 503) << QSize(750, 500);
        // 500 / 200 = 2.5, so the label is 15000 wide; the window follows it far beyond the
        // screen's width.
        QTest::newRow("very wide") << QSize(6000, 200) << QSize(15003, 503) << QSize(15000, 500);
        QTest::newRow("large photo") << QSize(4000, 3000) << QSize(669, 503) << QSize(667, 500);
    }
    void preview_geometry()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, window);
        QFETCH(QSize, label);
        QImageViewer2 v;
        QVERIFY(!v.isVisible());
        // The constructor sets the place and a default size; open() below changes the size but
        // keeps the place.
        QCOMPARE(v.geometry(), QRect(434, 76, 800, 600));
        const QString p = image(size.width(), size.height());
        v.open(p);
        QVERIFY(v.isVisible());
        QCOMPARE(v.fileName, p);
        QCOMPARE(v.pos(), QPoint(434, 76));
        QCOMPARE(v.size(), window);
        QCOMPARE(v.imageLabel->size(), label);
        QVERIFY(v.scrollArea->isVisible());
        QVERIFY(v.windowFlags() & Qt::FramelessWindowHint);
        // The scale is relative to the image's own size, not to the pixmap held, which may be
        // smaller.
        QCOMPARE(v.scaleFactor, 500.0 / size.height());
        // The pixels held are never more than those shown.
        const QSize held = v.imageLabel->pixmap(Qt::ReturnByValue).size();
        QVERIFY2(held.width() <= qMax(label.width(), size.width()) && held.height() <= 500,
                 qPrintable(QString("%1x%2").arg(held.width()).arg(held.height())));
        // A low image is not enlarged in memory: 600x450 is held with at most 450 rows although
        // its label is 500 high.
        QVERIFY(held.height() <= size.height());
    }

    void preview_of_unreadable_data()
    {
        QTest::addColumn<QString>("kind");
        // The kind also serves as the row's name, so a failure says which sort of file caused it.
        for (const char *k : {"text", "folder", "fifo", "broken link"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
    void preview_of_unreadable()
    {
        QFETCH(QString, kind);
        QImageViewer2 v;
        v.open(unreadable(kind));
        QVERIFY(v.isVisible());
        // The window is shown all the same, in the size the constructor gave it, with scale 1 and
        // no pixmap.
        QCOMPARE(v.geometry(), QRect(434, 76, 800, 600));
        QCOMPARE(v.scaleFactor, 1.0);
        QVERIFY(v.scrollArea->isVisible());
        QVERIFY(v.imageLabel->pixmap(Qt::ReturnByValue).isNull());
    }

    void preview_with_empty_name_shows_nothing()
    {
        QImageViewer2 v;
        v.open(QString());
        QVERIFY(!v.isVisible());
        // Zero shows that open() left the scale alone; an unreadable file would have set it to 1
        // and shown the window.
        QCOMPARE(v.scaleFactor, 0.0);
    }

    void dragging_data()
    {
        QTest::addColumn<bool>("zoom");
        QTest::newRow("preview") << false;
        QTest::newRow("zoom viewer") << true;
    }
    void dragging()
    {
        QFETCH(bool, zoom);
        // Owns whichever viewer the row asks for through their common base. The label belongs to
        // that viewer, so `label` is good only as long as `w` holds it.
        std::unique_ptr<QMainWindow> w;
        QLabel *label;
        if (zoom) {
            auto *z = new QImageViewer1;
            z->open(image(600, 450));
            label = z->imageLabel;
            w.reset(z);
        } else {
            auto *p = new QImageViewer2;
            p->open(image(600, 450));
            label = p->imageLabel;
            w.reset(p);
        }
        const QPoint start = label->mapToGlobal(QPoint(50, 50));
        drag(label, start, start + QPoint(30, 45), Qt::LeftButton);
        // The window starts at 434,76 and moves by the pointer's distance: 434 + 30 = 464 and 76 +
        // 45 = 121.
        QCOMPARE(w->pos(), QPoint(464, 121));
        // Moving without a button held does not drag.
        drag(label, start, start + QPoint(100, 100), Qt::NoButton);
        QCOMPARE(w->pos(), QPoint(464, 121));
    }

    void zoom_viewer_build()
    {
        QImageViewer1 z;
        QCOMPARE(z.geometry(), QRect(434, 76, 800, 600));
        QCOMPARE(z.hh, 600.0);
        QVERIFY(!z.bar->isNativeMenuBar());
        QCOMPARE(z.bar->actions().size(), 1);
        QCOMPARE(z.viewMenu->title(), QString("   Vista   "));
        const QList<QAction *> a = z.viewMenu->actions();
        // The separator is an action too, so three commands make four entries.
        QCOMPARE(a.size(), 4);
        QCOMPARE(a[0], z.zoomInAct);
        QCOMPARE(a[1], z.zoomOutAct);
        QVERIFY(a[2]->isSeparator());
        QCOMPARE(a[3], z.normalSizeAct);
        QCOMPARE(z.zoomInAct->text(), QString(" ZOOM + "));
        QCOMPARE(z.zoomOutAct->text(), QString(" zoom - "));
        QCOMPARE(z.normalSizeAct->text(), QString(" Img Originale "));
        QCOMPARE(z.zoomInAct->shortcut(), QKeySequence("Ctrl++"));
        QCOMPARE(z.zoomOutAct->shortcut(), QKeySequence("Ctrl+-"));
        QCOMPARE(z.normalSizeAct->shortcut(), QKeySequence("Ctrl+G"));
        // With no file opened there is nothing to zoom; opening one enables the actions.
        for (QAction *act : {z.zoomInAct, z.zoomOutAct, z.normalSizeAct})
            QVERIFY(!act->isEnabled());
        QVERIFY(z.bar->styleSheet().contains("rgb(0,255,0)"));
        QVERIFY(z.viewMenu->styleSheet().startsWith("QMenu::item {spacing: 2px;padding: 2px;"));
        QCOMPARE(z.styleSheet(), QString("* {font-family: Verdana;font-size:14px}"));
    }

    void zoom_open_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSize>("label");
        QTest::addColumn<bool>("zoomOut");
        QTest::newRow("900x600") << QSize(900, 600) << QSize(918, 640) << QSize(900, 600) << true;
        QTest::newRow("600x450") << QSize(600, 450) << QSize(818, 640) << QSize(800, 600) << true;
        // 600 / 4000 = 0.15 is exactly the limit below which no step out is offered, so the action
        // starts disabled. One row of pixels fewer gives 0.15004 and it is enabled.
        QTest::newRow("4000 high") << QSize(1000, 4000) << QSize(168, 640) << QSize(150, 600) << false;
        QTest::newRow("3999 high") << QSize(1000, 3999) << QSize(168, 640) << QSize(150, 600) << true;
    }
    void zoom_open()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, window);
        QFETCH(QSize, label);
        QFETCH(bool, zoomOut);
        QImageViewer1 z;
        z.open(image(size.width(), size.height(), "PNG"));
        QVERIFY(z.isVisible());
        QCOMPARE(z.pos(), QPoint(434, 76));
        QCOMPARE(z.size(), window);
        QCOMPARE(z.imageLabel->size(), label);
        QCOMPARE(z.imageLabel->pixmap(Qt::ReturnByValue).size(), size); // full resolution kept
        QVERIFY(z.zoomInAct->isEnabled());
        QVERIFY(z.normalSizeAct->isEnabled());
        QCOMPARE(z.zoomOutAct->isEnabled(), zoomOut);
        // The step in raises even the 4000 high image to 0.15 * 1.1 = 0.165, above the limit, so
        // zooming out becomes possible in every row.
        z.zoomIn();
        QVERIFY(z.zoomOutAct->isEnabled());
    }

    void zoom_steps()
    {
        QImageViewer1 z;
        z.open(image(900, 600, "PNG"));
        z.zoomIn();
        // After a step the window has the image's shown size without the margins of the first
        // view: 918x640 becomes 900 * 1.1 by 600 * 1.1.
        QCOMPARE(z.size(), QSize(990, 660));
        QCOMPARE(z.imageLabel->size(), QSize(990, 660));
        z.zoomOut();
        // A step out is times 0.9, not divided by 1.1, so in and out do not cancel: 990 * 0.9 =
        // 891, not 900.
        QCOMPARE(z.size(), QSize(891, 594));
        QCOMPARE(z.imageLabel->size(), QSize(891, 594));
    }

    void zoom_in_goes_on_while_either_side_is_small()
    {
        QImageViewer1 z;
        // At 600 high this image is 2400 wide from the start, so only the height keeps zooming in
        // allowed.
        z.open(image(2400, 600, "PNG"));
        int steps = 0;
        while (steps < 100) {
            // A refused step leaves the height as it was, which is how the loop sees the end. The
            // count of 100 only stops a loop that would never be refused.
            const double before = z.hh;
            z.zoomIn();
            if (z.hh == before)
                break;
            QVERIFY(before < 1800); // the width alone was past 1800 long ago
            ++steps;
        }
        // Eleven steps give about 1712, still under 1800, so the twelfth is allowed and is the
        // last.
        QCOMPARE(steps, 12); // 600 * 1.1^12 = 1883
        QVERIFY(z.hh >= 1800 && z.ww >= 1800);
        QCOMPARE(z.size(), QSize(kepo::cut(z.ww), kepo::cut(z.hh)));
        const QSize label = z.imageLabel->size();
        z.zoomIn(); // refused: does nothing at all
        QCOMPARE(z.imageLabel->size(), label);

        steps = 0;
        while (steps < 100) {
            const double before = z.ww;
            z.zoomOut();
            if (z.ww == before)
                break;
            ++steps;
        }
        QVERIFY(z.ww <= 400 && z.hh <= 400);
        // The width is four times the height, so it alone decides the end: from about 7532, 27
        // steps out give about 438 and the 28th about 394. Dividing by 0.9 gives back the width
        // before the last step.
        QVERIFY(z.ww / 0.9 > 400); // stopped on the first step where both are down
    }

    void normal_size_then_zoom_in()
    {
        QImageViewer1 z;
        z.open(image(1200, 800, "PNG"));
        QCOMPARE(z.imageLabel->size(), QSize(900, 600));
        z.normalSize();
        QCOMPARE(z.imageLabel->size(), QSize(1200, 800));
        QCOMPARE(z.size(), QSize(918, 640));
        // Showing the image at its own size changes the label but neither the window nor the
        // scale, which is still the 600 / 800 of the first view.
        QCOMPARE(z.scaleFactor, 0.75);
        z.zoomIn();
        // The step goes on from that scale and not from the size on screen: 0.75 * 1.1 = 0.825,
        // and 1200x800 becomes 990x660, smaller than just before.
        QCOMPARE(z.imageLabel->size(), QSize(990, 660));
    }

    void shortcuts_work_on_the_active_viewer()
    {
        QImageViewer1 z;
        z.open(image(900, 600, "PNG"));
        z.activateWindow();
        // A window's shortcuts fire only while it is active, so key presses sent earlier could be
        // lost.
        QVERIFY(QTest::qWaitForWindowActive(&z));
        QTest::keyClick(&z, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(z.size(), QSize(990, 660));
        QTest::keyClick(&z, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(z.size(), QSize(891, 594));
        QTest::keyClick(&z, Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(z.imageLabel->size(), QSize(900, 600));
    }

    // The rows are used again by examine_of_unreadable_starts_no_decode().
    void zoom_of_unreadable_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *k : {"text", "folder", "fifo"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
    void zoom_of_unreadable()
    {
        QFETCH(QString, kind);
        QImageViewer1 z;
        z.open(unreadable(kind));
        QVERIFY(z.isVisible());
        QCOMPARE(z.geometry(), QRect(434, 76, 800, 600));
        QCOMPARE(z.scaleFactor, 1.0);
        // The actions are enabled even without an image, so the steps can be called; the checks
        // below require them to change nothing.
        for (QAction *act : {z.zoomInAct, z.zoomOutAct, z.normalSizeAct})
            QVERIFY(act->isEnabled());
        const QSize label = z.imageLabel->size();
        z.zoomIn();
        z.zoomOut();
        z.normalSize();
        QCOMPARE(z.geometry(), QRect(434, 76, 800, 600));
        QCOMPARE(z.imageLabel->size(), label);
        QCOMPARE(z.scaleFactor, 1.0);
    }

    // The first view and the full image share one geometry: every size and
    // step is what the viewer that decoded the whole image at once gives.
    void first_view_then_full_image_data()
    {
        // The steps in "before" are made on the first view, those in "after" once the full image
        // is in.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("900x600, no step before") << QSize(900, 600) << ""
                                                 << "+";
        QTest::newRow("900x600, zoomed in before") << QSize(900, 600) << "+"
                                                   << "-";
        QTest::newRow("3000x2000, own size then zoom") << QSize(3000, 2000) << "g+"
                                                       << "g";
        QTest::newRow("3000x2000, in and out") << QSize(3000, 2000) << "++-"
                                               << "+-g+";
        QTest::newRow("1200x1800 portrait") << QSize(1200, 1800) << "-"
                                            << "++";
        QTest::newRow("1000x4000, zoom out disabled") << QSize(1000, 4000) << ""
                                                      << "+";
    }
    void first_view_then_full_image()
    {
        QFETCH(QSize, size);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const QString p = image(size.width(), size.height());
        // The reference has the full image from the start and gets the same steps, so each
        // comparison asks whether the first view can be told from it by geometry.
        QImageViewer1 ref;
        ref.open(p);

        // The gate has to exist before examine() starts the background decode, or the full image
        // could arrive before the checks on the first view.
        kepotest::DecodeGate gate;
        QImageViewer1 z;
        examine(z, p);
        QVERIFY(z.isVisible());
        QCOMPARE(z.fileName, p);
        QCOMPARE(z.imageSize, size);
        QVERIFY(!z.has_full_image());
        // The first view is decoded at the shown size, not at the image's own.
        const QSize first = z.imageLabel->pixmap(Qt::ReturnByValue).size();
        QVERIFY2(first.height() <= qMin(size.height(), 500), qPrintable(QString::number(first.height())));
        QCOMPARE(geometry_of(z), geometry_of(ref));
        apply(before, z);
        apply(before, ref);
        // Kept from before the full image arrives and compared again afterwards; comparing with
        // the reference alone would not show that the window itself stayed put.
        const QString shown = geometry_of(z);
        QCOMPARE(shown, geometry_of(ref));

        gate.release();
        // Releasing lets the held decode run, and delivering hands its result to the viewer. Both
        // are needed before has_full_image() can be true.
        kepotest::DecodeGate::deliver();
        QVERIFY(z.has_full_image());
        QCOMPARE(z.imageLabel->pixmap(Qt::ReturnByValue).size(), size);
        QCOMPARE(geometry_of(z), shown); // nothing moved or changed size
        apply(after, z);
        apply(after, ref);
        QCOMPARE(geometry_of(z), geometry_of(ref));
    }

    void full_image_is_held_once()
    {
        const QString p = image(1600, 1200);
        const uchar *decoded = nullptr;
        kepotest::DecodeGate gate([&decoded](const QByteArray &path) {
            // constBits() does not detach the image, whereas bits() could make a copy and leave
            // `decoded` pointing at other pixels than the viewer gets.
            QImage img = kepo::decode_full(path);
            decoded = img.constBits();
            return img;
        });
        QImageViewer1 z;
        examine(z, p);
        gate.release();
        kepotest::DecodeGate::deliver();
        QVERIFY(z.has_full_image());
        QVERIFY(decoded);
        // The label's pixmap is the decoded image itself, not a copy of it.
        QCOMPARE(z.imageLabel->pixmap(Qt::ReturnByValue).toImage().constBits(), decoded);
    }

    void full_image_is_freed_with_the_viewer()
    {
        const QString p = image(1600, 1200);
        // The cleanup function handed to QImage is a plain function pointer and cannot capture, so
        // the counter is static. It is atomic because the last reference may go on another thread,
        // and it is set to 0 here because a static outlives the test.
        static std::atomic<int> freed;
        freed = 0;
        // The decoded pixels in a buffer of the test's own, which says when it goes.
        kepotest::DecodeGate gate([](const QByteArray &path) {
            // A fixed format makes the buffer's layout known to the QImage built on it below; its
            // row length is passed on as well, since rows may be padded.
            const QImage decoded = kepo::decode_full(path).convertToFormat(QImage::Format_RGB32);
            auto *buf = new uchar[size_t(decoded.sizeInBytes())];
            std::memcpy(buf, decoded.constBits(), size_t(decoded.sizeInBytes()));
            // This QImage uses the buffer without copying it and calls the cleanup once, when the
            // last image sharing the pixels is gone. The final argument is what the cleanup
            // receives.
            return QImage(
                buf, decoded.width(), decoded.height(), decoded.bytesPerLine(), QImage::Format_RGB32,
                [](void *b) {
                    delete[] static_cast<uchar *>(b);
                    ++freed;
                },
                buf);
        });
        // On the heap so that the viewer can be destroyed in the middle of the test, while the
        // gate is still there.
        auto z = std::make_unique<QImageViewer1>();
        examine(*z, p);
        gate.release();
        kepotest::DecodeGate::deliver();
        QVERIFY(z->has_full_image());
        // Takes the viewer through its different ways of drawing first, since each could leave
        // behind a reference to the full image.
        z->zoomIn();
        z->normalSize();
        z->zoomOut();
        QVERIFY(settle(*z));
        QCOMPARE(freed.load(), 0);
        z.reset();
        // Work still under way may hold the image after the viewer is gone; delivering it lets
        // that reference go before the count is read.
        kepotest::DecodeGate::deliver();
        QCOMPARE(freed.load(), 1);
    }

    // What is drawn follows the label through the first view, the full image,
    // the reduced copies and the image at its own size.
    void drawn_image_follows_the_label()
    {
        const QString p = dir.path() + "/quadrants.jpg";
        QImage img(3200, 2400, QImage::Format_RGB32);
        QPainter painter(&img);
        // i % 2 is the column and i / 2 the row, which gives the same order as kQuadrants.
        for (int i = 0; i < 4; ++i)
            painter.fillRect(QRect((i % 2) * 1600, (i / 2) * 1200, 1600, 1200), QColor(kQuadrants[i]));
        // Painting has to be finished before the image is saved.
        painter.end();
        QVERIFY(img.save(p, "JPG", 95));

        kepotest::DecodeGate gate;
        QImageViewer1 z;
        examine(z, p);
        // 600 / 2400 = 0.25, so 3200x2400 is shown at 800x600.
        QCOMPARE(z.imageLabel->size(), QSize(800, 600));
        QCOMPARE(quadrant_mismatch(z.imageLabel), QString());
        z.zoomIn();
        QCOMPARE(quadrant_mismatch(z.imageLabel), QString());

        gate.release();
        kepotest::DecodeGate::deliver();
        QVERIFY(z.has_full_image());
        QCOMPARE(quadrant_mismatch(z.imageLabel), QString());
        // Below its own size the image is drawn from a copy at the label's size.
        QVERIFY(settle(z));
        QCOMPARE(zoom_label(z)->reduced_size(), z.imageLabel->size());
        QCOMPARE(quadrant_mismatch(z.imageLabel), QString());
        z.zoomOut();
        // Checked before settle() too: while the copy for the new size is still awaited, the label
        // must already show the right picture.
        QCOMPARE(quadrant_mismatch(z.imageLabel), QString());
        QVERIFY(settle(z));
        QCOMPARE(zoom_label(z)->reduced_size(), z.imageLabel->size());
        // Zoomed in as far as it goes: a copy only while it is small against
        // the image, the full image drawn directly after that.
        bool copied = false, direct = false;
        // Runs until a step in no longer changes the height, that is, until it is refused.
        // Starting from 0 makes sure that the body runs at least once.
        for (double h = 0; h != z.hh;) {
            h = z.hh;
            z.zoomIn();
            QVERIFY(settle(z));
            const QSize r = zoom_label(z)->reduced_size();
            if (r.isEmpty()) {
                direct = true;
            } else {
                copied = true;
                QCOMPARE(r, z.imageLabel->size());
                // A copy may have at most a sixth of the image's pixels. At 1276x957 six times the
                // copy is 7,326,792, under the image's 7,680,000; the next step, 1403x1052, would
                // give 8,855,736, so from there the full image is drawn.
                QVERIFY(qint64(r.width()) * r.height() * 6 <= 3200LL * 2400);
            }
            QCOMPARE(quadrant_mismatch(z.imageLabel), QString());
        }
        // Without this the loop could pass having seen only one of the two ways of drawing.
        QVERIFY(copied && direct);
        // At its own size it is drawn from the full image; no copy is kept.
        z.normalSize();
        QVERIFY(settle(z));
        QCOMPARE(z.imageLabel->size(), QSize(3200, 2400));
        QVERIFY(zoom_label(z)->reduced_size().isEmpty());
        QCOMPARE(quadrant_mismatch(z.imageLabel), QString());
    }

    // What is on screen once a step has settled is the smooth drawing, not
    // the fast one a large step is first drawn with.
    void drawn_smoothly_once_settled_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("copy");
        // One step in shows both images at 880x660, and six times that is 3,484,800 pixels. This
        // is less than the 7,680,000 of the large image, so a copy is made, but more than the
        // 1,920,000 of the small one, which is drawn directly.
        QTest::newRow("from a reduced copy") << QSize(3200, 2400) << true;
        QTest::newRow("from the full image") << QSize(1600, 1200) << false;
    }
    void drawn_smoothly_once_settled()
    {
        QFETCH(QSize, size);
        QFETCH(bool, copy);
        const QString p = image(size.width(), size.height());
        QImageViewer1 z;
        examine(z, p);
        kepotest::DecodeGate::deliver();
        QVERIFY(settle(z));
        QVERIFY(z.has_full_image());
        z.zoomIn();
        // Lets the step paint before settling, and the call after settle() lets the final repaint
        // reach the screen; without that one the grab could still catch the earlier drawing.
        QApplication::processEvents();
        QVERIFY(settle(z));
        QApplication::processEvents();
        // Makes sure the row really tests the way of drawing that it names.
        QCOMPARE(zoom_label(z)->reduced_size().isEmpty(), !copy);

        // The label's visible part, as the window shows it.
        QWidget *viewport = z.scrollArea->viewport();
        const QRect inWindow(viewport->mapTo(&z, QPoint(0, 0)), viewport->size());
        // Reads what is on the screen. Grabbing the widget would paint it anew and so could not
        // show a fast drawing that had been left standing.
        const QImage screen =
            z.screen()->grabWindow(z.winId()).toImage().copy(inWindow).convertToFormat(QImage::Format_RGB32);
        if (screen.isNull())
            QSKIP("the platform cannot grab a window");
        // A scrolled label has a negative position in the viewport; negated, it is the label's
        // point at the viewport's top left corner.
        const QPoint offset = -z.imageLabel->pos();

        const QImage full = kepo::decode_full(p);
        // Builds the picture to expect, at the label's full size and then cut to the visible part.
        // The smooth one is made the way the row's viewer makes it, by scaling a copy or by
        // painting the full image; the fast one is always painted without smoothing.
        auto drawn = [&](bool smooth) {
            QImage out(z.imageLabel->size(), QImage::Format_RGB32);
            if (copy && smooth) {
                out = full.scaled(out.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            } else {
                QPainter painter(&out);
                painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
                painter.drawImage(QRectF(out.rect()), full, QRectF(full.rect()));
            }
            return out.copy(QRect(offset, viewport->size())).convertToFormat(QImage::Format_RGB32);
        };
        // The mean difference per colour channel, from 0 for equal pictures up to 255. It walks
        // over the size of `a`, so `b` must be at least as large.
        auto mean_difference = [](const QImage &a, const QImage &b) {
            double sum = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
                }
            return sum / (3.0 * a.width() * a.height());
        };
        const double toSmooth = mean_difference(screen, drawn(true));
        const double toFast = mean_difference(screen, drawn(false));
        // Both halves matter: the screen has to be close to the smooth picture, and the fast one
        // has to be far enough away that the two could not be mistaken for each other.
        QVERIFY2(toSmooth < 1.0 && toFast > 3.0, qPrintable(QString("%1 %2").arg(toSmooth).arg(toFast)));
    }

    // A full decode that fails after the first view was shown (the file was
    // moved away, or the decode itself failed) leaves the first view on
    // screen in its geometry, and the zoom steps go on from there.
    void failed_full_decode_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("moved");
        QTest::newRow("decode fails at opening") << "" << false;
        QTest::newRow("decode fails after zoom steps") << "++g-" << false;
        QTest::newRow("file moved at opening") << "" << true;
        QTest::newRow("file moved after zoom steps") << "+-+" << true;
    }
    void failed_full_decode()
    {
        QFETCH(QString, before);
        QFETCH(bool, moved);
        const QString p = dir.path() + "/failing.jpg";
        // The directory is shared by the rows, and QFile::copy() and QFile::rename() refuse to
        // overwrite, so files left by the row before would make this one fail.
        QFile::remove(p);
        QFile::remove(p + ".moved");
        QVERIFY(QFile::copy(image(1200, 800), p));
        QImageViewer1 ref;
        // Opened while the file is still in place, so the reference has its full image whatever
        // happens to the file later.
        ref.open(p);
        // The rows that move the file pass an empty function, so that the missing file causes the
        // failure; the others pass one that returns a null image. The first arm names
        // std::function because both arms need a common type.
        kepotest::DecodeGate gate(moved ? std::function<QImage(const QByteArray &)>()
                                        : [](const QByteArray &) { return QImage(); });
        QImageViewer1 z;
        examine(z, p);
        apply(before, z);
        apply(before, ref);
        const QString shown = geometry_of(z);
        QCOMPARE(shown, geometry_of(ref));
        // The key identifies the pixmap's contents, so an equal key later shows that the first
        // view was kept and not replaced by another of the same size.
        const qint64 firstView = z.imageLabel->pixmap(Qt::ReturnByValue).cacheKey();
        if (moved)
            QVERIFY(QFile::rename(p, p + ".moved"));
        // The file is moved after the first view was decoded from it and before the held decode
        // may run, so only the full decode finds it gone.
        gate.release();
        kepotest::DecodeGate::deliver();
        QVERIFY(!z.has_full_image());
        QCOMPARE(z.imageSize, QSize(1200, 800));
        QCOMPARE(geometry_of(z), shown);
        QCOMPARE(z.imageLabel->pixmap(Qt::ReturnByValue).cacheKey(), firstView);
        // The reference steps with its full image and the viewer with the first view alone, and
        // they must still agree.
        apply("+-g+", z);
        apply("+-g+", ref);
        QCOMPARE(geometry_of(z), geometry_of(ref));
    }

    void full_image_of_another_size_is_not_used()
    {
        const QString p = image(1200, 800);
        // The first view has set the image size to 1200x800. A full image of 640x480 contradicts
        // it, and using it would put the label and the scale at odds.
        kepotest::DecodeGate gate([](const QByteArray &) {
            QImage other(640, 480, QImage::Format_RGB32);
            other.fill(Qt::red);
            return other;
        });
        QImageViewer1 z;
        examine(z, p);
        const QString shown = geometry_of(z);
        const QSize first = z.imageLabel->pixmap(Qt::ReturnByValue).size();
        gate.release();
        kepotest::DecodeGate::deliver();
        QVERIFY(!z.has_full_image());
        QCOMPARE(geometry_of(z), shown);
        QCOMPARE(z.imageLabel->pixmap(Qt::ReturnByValue).size(), first);
    }

    // Above the pixel budget the full decode is never tried: the viewer opens
    // as on an unreadable file, although a reduced decode would work.
    void full_decode_refused_by_budget()
    {
        QImageViewer1 unreadableRef;
        unreadableRef.open(unreadable("text"));
        const QString small = image(240, 160);
        // The small file's bytes are presented as 30000x20000. The padding is worked out from left
        // to right: 3750 * 20000 / 8 / 8 = 1,171,875 bytes.
        const QString p = dir.path() + "/huge.jpg";
        // Trailing bytes make the file large enough for its header to be believed.
        QVERIFY(kepotest::write_file(p, kepotest::jpeg_claiming(kepotest::read_file(small), 30000, 20000)
                                            + QByteArray(30000 / 8 * 20000 / 8 / 8, '\0')));
        // Shows that the file can be decoded when reduced, so the empty viewer below comes from
        // the budget and not from a broken file.
        QVERIFY(!kepo::decode_preview(p, 1.0).image.isNull());

        kepotest::DecodeGate gate;
        QImageViewer1 z;
        examine(z, p);
        QVERIFY(z.isVisible());
        QCOMPARE(z.fileName, p);
        QVERIFY(z.imageLabel->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(geometry_of(z), geometry_of(unreadableRef));
        gate.release();
        kepotest::DecodeGate::deliver();
        // Counted only after the release and the delivery, so a decode that was merely held back
        // would show up here.
        QCOMPARE(gate.calls(), 0);
        apply("+-g", z);
        QCOMPARE(geometry_of(z), geometry_of(unreadableRef));
        // The old way, decoding at once, agrees.
        QImageViewer1 direct;
        direct.open(p);
        QCOMPARE(geometry_of(direct), geometry_of(unreadableRef));
    }

    void examine_of_unreadable_starts_no_decode_data() { zoom_of_unreadable_data(); }
    void examine_of_unreadable_starts_no_decode()
    {
        QFETCH(QString, kind);
        QImageViewer1 ref;
        ref.open(unreadable(kind));
        kepotest::DecodeGate gate;
        QImageViewer1 z;
        examine(z, unreadable(kind));
        QCOMPARE(geometry_of(z), geometry_of(ref));
        gate.release();
        kepotest::DecodeGate::deliver();
        QCOMPARE(gate.calls(), 0);
    }

    void scroll_bars_stay_centred()
    {
        QImageViewer1 z;
        z.open(image(1600, 1200, "PNG"));
        // The scale stays at 600 / 1200 = 0.5 while the label grows to 1600x1200, in a window
        // still 818 wide.
        z.normalSize(); // image larger than the window: scroll bars appear
        QApplication::processEvents();
        QScrollBar *h = z.scrollArea->horizontalScrollBar();
        QVERIFY(h->maximum() > 0);
        h->setValue(100);
        // Read before the step, which may change the page.
        const int page = h->pageStep();
        z.scaleImage(1.1);
        // The step shrinks the label from 1600 to 1200 * 1.1 / 1.5 = 880 wide, and the range with
        // it, so the expected value may lie beyond the new maximum, where the bar stops.
        QCOMPARE(h->value(), std::min(h->maximum(), kepo::scroll_value_after_step(100, page, 1.1)));
        h->setValue(0);
        z.scaleImage(0.9);
        // From 0 the formula leaves only its second term, which is negative for 0.9, and a scroll
        // bar does not go below its minimum.
        QCOMPARE(h->value(), 0); // a negative result puts the bar at its start
    }
};

// The Q_OBJECT class is defined in a .cpp, so its generated meta-object code has to be included
// after it; without that the test does not link.
KEPO_TEST_MAIN(TestViewers)
#include "test_viewers.moc"
