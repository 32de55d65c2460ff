// The preview viewer and the zoom viewer on generated image files.
#include "support/KepoTest.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sends the events straight to the widget, so they are handled before this returns and the real
// pointer plays no part. The press always has the left button; `held` applies to the move alone.
// No release follows.
void drag(QWidget *target, QPoint from, QPoint to, Qt::MouseButtons held)
{
    const QPoint local = target->mapFromGlobal(from);
    QMouseEvent press(QEvent::MouseButtonPress, local, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // A move has no button that caused it, hence NoButton; the ones held down go in the next
    // argument.
    QMouseEvent move(QEvent::MouseMove, target->mapFromGlobal(to), to, Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

} // namespace

class TestViewers : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    // The name is made of size and format, as in 600x450.jpg, so tests asking for the same image
    // share one file in the common folder and must not change it.
    QString image(int w, int h, const char *format = "JPG")
    {
        const QString p = dir.path() + QStringLiteral("/%1x%2.%3").arg(w).arg(h).arg(QString(format).toLower());
        if (!QFileInfo::exists(p))
            kepotest::make_image(p, w, h, format);
        return p;
    }
    // Each kind has a .jpg name, so nothing in the name tells it from a real photo.
    QString unreadable(const QString &kind)
    {
        const QString p = dir.path() + "/bad_" + QString(kind).replace(' ', '_') + ".jpg";
        // exists() follows links and is false for a broken one, so the link itself has to be asked
        // for as well; otherwise a second call would try to create it again.
        if (QFileInfo::exists(p) || QFileInfo(p).isSymLink())
            return p;
        // Opening a fifo for reading blocks until there is a writer, and here there never is one:
        // a viewer that simply opened it would hang the test.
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
        // The image is brought to a height of 500 and the window is 3 larger each way. 600 * 500 /
        // 450 = 666.67, which the label rounds to 667, while the window's 669.67 is cut to 669.
        QTest::newRow("600x450 enlarged") << QSize(600, 450) << QSize(669, 503) << QSize(667, 500);
        QTest::newRow("400x800") << QSize(400, 800) << QSize(253, 503) << QSize(250, 500);
        QTest::newRow("exactly 500 high") << QSize(640, 500) << QSize(643, 503) << QSize(640, 500);
        QTest::newRow("900x600 reduced") << QSize(900, 600) << QSize(753, 503) << QSize(750, 500);
        // Only the height is fitted; the width has no upper limit.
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
        // The geometry before a file is opened. Opening changes the size but, as checked below,
        // not the position.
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
        // Above 1 for images less than 500 high, which are enlarged: 500 / 450 = 1.11.
        QCOMPARE(v.scaleFactor, 500.0 / size.height());
        // The pixels held are never more than those shown.
        const QSize held = v.imageLabel->pixmap(Qt::ReturnByValue).size();
        QVERIFY2(held.width() <= qMax(label.width(), size.width()) && held.height() <= 500,
                 qPrintable(QString("%1x%2").arg(held.width()).arg(held.height())));
        // A small image is not scaled up in memory: of 600x450 at most 450 rows are held, though
        // the label is 500 high.
        QVERIFY(held.height() <= size.height());
    }

    void preview_of_unreadable_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *k : {"text", "folder", "fifo", "broken link"})
            QTest::newRow(k) << QString::fromLatin1(k);
    }
    void preview_of_unreadable()
    {
        QFETCH(QString, kind);
        QImageViewer2 v;
        v.open(unreadable(kind));
        // A file that gives no image still opens the window, empty and at its starting geometry,
        // with a factor of 1.
        QVERIFY(v.isVisible());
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
        // The factor is still 0 here, unlike the 1 after an unreadable file.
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
        // Owns either viewer through their common base. The label has to be fetched before that,
        // as QMainWindow does not have it.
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
        // In screen coordinates, taken before the window moves.
        const QPoint start = label->mapToGlobal(QPoint(50, 50));
        drag(label, start, start + QPoint(30, 45), Qt::LeftButton);
        // The window starts at (434, 76) and follows the pointer by (30, 45).
        QCOMPARE(w->pos(), QPoint(464, 121));
        // Moving without a button held does not drag.
        drag(label, start, start + QPoint(100, 100), Qt::NoButton);
        // The press sent before that move does not shift the window either.
        QCOMPARE(w->pos(), QPoint(464, 121));
    }

    void zoom_viewer_build()
    {
        QImageViewer1 z;
        QCOMPARE(z.geometry(), QRect(434, 76, 800, 600));
        // The zoom height starts out as the window's height.
        QCOMPARE(z.hh, 600.0);
        QVERIFY(!z.bar->isNativeMenuBar());
        QCOMPARE(z.bar->actions().size(), 1);
        QCOMPARE(z.viewMenu->title(), QString("   Vista   "));
        const QList<QAction *> a = z.viewMenu->actions();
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
        // The actions stay disabled until a file has been opened.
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
        // The image is brought to a height of 600, and the window adds 18 to the width and 40 to
        // the height: 900x600 gives 918x640.
        QTest::newRow("900x600") << QSize(900, 600) << QSize(918, 640) << QSize(900, 600) << true;
        QTest::newRow("600x450") << QSize(600, 450) << QSize(818, 640) << QSize(800, 600) << true;
        // The limit for zooming out lies between this row and the next: 600 / 4000 = 0.15 is
        // refused, 600 / 3999 = 0.15004 is still allowed.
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
        // One step in lifts even the smallest factor here, 0.15, to 0.165, past that limit.
        z.zoomIn();
        QVERIFY(z.zoomOutAct->isEnabled());
    }

    void zoom_steps()
    {
        QImageViewer1 z;
        z.open(image(900, 600, "PNG"));
        z.zoomIn();
        // After a step the window is as large as the image, without the margins it had on opening.
        QCOMPARE(z.size(), QSize(990, 660));
        QCOMPARE(z.imageLabel->size(), QSize(990, 660));
        z.zoomOut();
        // 990 * 0.9 = 891: a step out does not undo a step in, which would give 900 again.
        QCOMPARE(z.size(), QSize(891, 594));
        QCOMPARE(z.imageLabel->size(), QSize(891, 594));
    }

    void zoom_in_goes_on_while_either_side_is_small()
    {
        QImageViewer1 z;
        z.open(image(2400, 600, "PNG"));
        int steps = 0;
        // A refused step leaves the height exactly as it was, which ends the loop. The bound of
        // 100 only keeps a viewer that never refuses from looping forever.
        while (steps < 100) {
            const double before = z.hh;
            z.zoomIn();
            if (z.hh == before)
                break;
            QVERIFY(before < 1800); // the width alone was past 1800 long ago
            ++steps;
        }
        // After 11 steps the height is 1712, still below 1800, so a twelfth is allowed.
        QCOMPARE(steps, 12); // 600 * 1.1^12 = 1883
        QVERIFY(z.hh >= 1800 && z.ww >= 1800);
        QCOMPARE(z.size(), QSize(kepo::cut(z.ww), kepo::cut(z.hh)));
        const QSize label = z.imageLabel->size();
        z.zoomIn(); // refused: does nothing at all
        QCOMPARE(z.imageLabel->size(), label);

        steps = 0;
        while (steps < 100) {
            // The width is watched this time: at four times the height it is the last to come down
            // to 400.
            const double before = z.ww;
            z.zoomOut();
            if (z.ww == before)
                break;
            ++steps;
        }
        QVERIFY(z.ww <= 400 && z.hh <= 400);
        // Undoing the last step shows that it was needed: the width went from about 438 to 394.
        QVERIFY(z.ww / 0.9 > 400); // stopped on the first step where both are down
    }

    void normal_size_then_zoom_in()
    {
        QImageViewer1 z;
        z.open(image(1200, 800, "PNG"));
        QCOMPARE(z.imageLabel->size(), QSize(900, 600));
        z.normalSize();
        QCOMPARE(z.imageLabel->size(), QSize(1200, 800));
        // The window keeps the size it had on opening, although the image is now larger.
        QCOMPARE(z.size(), QSize(918, 640));
        QCOMPARE(z.scaleFactor, 0.75);
        z.zoomIn();
        // Showing the original size leaves the factor at 0.75, so the step starts from the fitted
        // size: 900 * 1.1 = 990, not 1200 * 1.1 = 1320.
        QCOMPARE(z.imageLabel->size(), QSize(990, 660));
    }

    void shortcuts_work_on_the_active_viewer()
    {
        QImageViewer1 z;
        z.open(image(900, 600, "PNG"));
        z.activateWindow();
        // Qt gives a shortcut only to the active window, and activation may take a while; keys
        // sent earlier could be lost.
        QVERIFY(QTest::qWaitForWindowActive(&z));
        QTest::keyClick(&z, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(z.size(), QSize(990, 660));
        QTest::keyClick(&z, Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(z.size(), QSize(891, 594));
        QTest::keyClick(&z, Qt::Key_G, Qt::ControlModifier);
        // The image is 600 high, so its original size equals the fitted one.
        QCOMPARE(z.imageLabel->size(), QSize(900, 600));
    }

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
        // The actions are enabled even without an image, so each of them has to cope with having
        // none; the calls below must change nothing.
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

    void scroll_bars_stay_centred()
    {
        QImageViewer1 z;
        z.open(image(1600, 1200, "PNG"));
        z.normalSize(); // image larger than the window: scroll bars appear
        // Lets pending layout events run, so that the scroll bar has its new range before it is
        // read.
        QApplication::processEvents();
        QScrollBar *h = z.scrollArea->horizontalScrollBar();
        QVERIFY(h->maximum() > 0);
        h->setValue(100);
        // Read before scaling, which can change the page step.
        const int page = h->pageStep();
        z.scaleImage(1.1);
        // A scroll bar clamps what it is given to its range, so the expected value is capped at
        // the new maximum.
        QCOMPARE(h->value(), std::min(h->maximum(), kepo::scroll_value_after_step(100, page, 1.1)));
        h->setValue(0);
        z.scaleImage(0.9);
        QCOMPARE(h->value(), 0); // a negative result puts the bar at its start
    }
};

// The moc file is included below because a class with Q_OBJECT defined in a .cpp file needs its
// meta-object code in the same file.
KEPO_TEST_MAIN(TestViewers)
#include "test_viewers.moc"
