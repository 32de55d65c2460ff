// Previews while moving through the real list, and the one-viewer rule.
#include "files/TempFolder.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

namespace {

// Drives a real MainWindow over a folder of images, a directory and a FIFO, and checks which
// viewer stands after keys, clicks, a new listing or an open box. Selecting a row asks for a
// preview; images are decoded in the background, so the tests run the event loop until view2 names
// the expected file. Opening an entry puts the zoom viewer in view instead. Each test gets a fresh
// window from init(), and cleanup() checks that no preview outlives it.
int count_previews()
{
    int n = 0;
    // topLevelWidgets() lists hidden windows as well, so a count of zero means the previews were
    // destroyed, not merely hidden.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QImageViewer2 *>(w))
            ++n;
    return n;
}

} // namespace

class TestSelection : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString folder, other;
    std::unique_ptr<MainWindow> mw;
    // u and list point into mw: init() sets them, and they dangle once cleanup() has reset it.
    ui *u = nullptr;
    QListWidget *list = nullptr;

    // visualItemRect() is in viewport coordinates, so the click goes to the viewport, not to the
    // list.
    void click_row(int row)
    {
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }

private slots:
    void initTestCase()
    {
        folder = dir.path() + "/photos/";
        other = dir.path() + "/other/";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(other));
        // Distinct sizes, so each preview tells which image it shows.
        QVERIFY(kepotest::make_image(folder + "a.jpg", 600, 450, "JPG"));
        QVERIFY(kepotest::make_image(folder + "b.jpg", 400, 800, "JPG"));
        QVERIFY(kepotest::make_image(folder + "c.png", 900, 600, "PNG"));
        // A directory and a FIFO with image names are listed like the rest but give no image;
        // opening a FIFO that has no writer could block.
        QVERIFY(QDir().mkdir(folder + "d.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "e.jpg").constData(), 0644), 0);
        QVERIFY(kepotest::make_image(other + "z.jpg", 300, 300, "JPG"));
    }

    void init()
    {
        mw = std::make_unique<MainWindow>();
        u = mw->ui_widget;
        list = u->listwidget;
        QVERIFY(kepotest::show_listing(*mw, folder));
    }
    void cleanup()
    {
        mw.reset();
        QCOMPARE(count_previews(), 0);
    }

    void arrow_keys_preview_each_entry_and_keep_focus()
    {
        // The JPEG names are listed before the PNG one, hence c.png last.
        const QStringList order{"a.jpg", "b.jpg", "d.jpg", "e.jpg", "c.png"};
        QCOMPARE(list->count(), order.size());
        // These match a height scaled to 500, with the window 3 larger each way: b.jpg at 400x800
        // becomes 250x500, so 253x503; a.jpg comes to 666.67 wide, cut to 666, so 669. The
        // directory and the FIFO get 800x600.
        const QVector<QSize> sizes{{669, 503}, {253, 503}, {800, 600}, {800, 600}, {753, 503}};
        for (int i = 0; i < order.size(); ++i) {
            QTest::keyClick(list, Qt::Key_Down);
            QCOMPARE(list->currentRow(), i);
            // The window comes once the image is decoded.
            QTRY_VERIFY(u->view2 && u->view2->fileName == folder + order[i]);
            QVERIFY(u->view2->isVisible());
            QCOMPARE(u->view2->size(), sizes[i]);
            QCOMPARE(count_previews(), 1);
            // Whichever window the platform gave the keyboard, the list's
            // stays the list's (tests/imagelist/test_keyboard.cpp).
            QCOMPARE(mw->focusWidget(), list);
        }
    }

    void click_on_current_reopens_at_start_position()
    {
        click_row(1);
        QCOMPARE(list->currentRow(), 1);
        QTRY_VERIFY(u->view2 && u->view2->fileName == folder + "b.jpg");
        QCOMPARE(count_previews(), 1);
        // A QPointer turns null when its object is destroyed, which tells a rebuilt window from
        // one that was only moved back.
        QPointer<QImageViewer2> first = u->view2.get();
        QCOMPARE(first->fileName, folder + "b.jpg");
        first->move(700, 300); // dragged away
        // The row is already current, so no row change is signalled: the click itself has to
        // reopen the preview. No event loop runs before the checks, so the swap must be complete
        // here.
        click_row(1);
        QVERIFY(first.isNull()); // the old one is destroyed
        QVERIFY(u->view2);
        QCOMPARE(u->view2->pos(), QPoint(434, 76));
        QCOMPARE(u->view2->fileName, folder + "b.jpg");
        QCOMPARE(count_previews(), 1);

        click_row(0);
        QTRY_COMPARE(u->view2->fileName, folder + "a.jpg");
        QCOMPARE(count_previews(), 1);
    }

    void no_current_entry_does_nothing()
    {
        // Row 2 is the directory: its preview is expected as soon as the row is set, with no wait
        // for a decode.
        list->setCurrentRow(2);
        QPointer<QImageViewer2> shown = u->view2.get();
        QVERIFY(shown);
        // Listing another folder clears the list: the preview stays.
        path = other;
        QVERIFY(kepotest::list_folder(*u, other));
        QCOMPARE(list->count(), 1);
        QCOMPARE(u->view2.get(), shown.data());
        QVERIFY(shown->isVisible());
        // The new list has an entry but none is current, so there is nothing to preview and the
        // old window must stay.
        u->Clicked_1(nullptr, nullptr);
        QCOMPARE(u->view2.get(), shown.data());
        QCOMPARE(count_previews(), 1);
    }

    void selection_closes_the_zoom_viewer()
    {
        kepotest::BoxScript boxes({QMessageBox::Open});
        u->Clicked(list->item(0));
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QPointer<QImageViewer1> zoom = u->view.get();
        QVERIFY(zoom && zoom->isVisible());
        QVERIFY(!u->view2);
        // The zoom viewer must go at once: the two checks below come before any wait for the
        // preview of b.jpg.
        list->setCurrentRow(1);
        QVERIFY(zoom.isNull());
        QVERIFY(!u->view);
        QTRY_VERIFY(u->view2 && u->view2->fileName == folder + "b.jpg");
    }

    // A preview that comes while a popup menu or a modal box is open is
    // shown once it has closed, not mapped over it; so is one that was ready
    // at once. Nothing polls meanwhile: the closing itself shows it, in the
    // next pass of the event loop.
    void preview_waits_for_an_open_box_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("menu");
        QTest::newRow("decoded while the box is open") << false << false;
        QTest::newRow("ready at once") << true << false;
        QTest::newRow("decoded while a popup menu is open") << false << true;
        QTest::newRow("ready at once, popup menu") << true << true;
    }
    void preview_waits_for_an_open_box()
    {
        QFETCH(bool, ready);
        QFETCH(bool, menu);
        list->setCurrentRow(0);
        QTRY_VERIFY(u->view2 && u->view2->fileName == folder + "a.jpg");
        // Once idle, b.jpg is already held as the neighbour of a.jpg; clearing makes the second
        // selection decode it while the box or menu is open.
        QVERIFY(u->previews.wait_idle());
        if (!ready)
            u->previews.clear();
        QCOMPARE(u->previews.holds(QFile::encodeName(folder + "b.jpg")), ready);
        QMessageBox box(QMessageBox::Warning, "KEPO Message!", "?", QMessageBox::No);
        QMenu popup;
        popup.addAction("x");
        QWidget *over = &box;
        if (menu) {
            popup.popup(QPoint(600, 300));
            over = &popup;
            QTRY_COMPARE(QApplication::activePopupWidget(), &popup);
        } else {
            box.setWindowModality(Qt::ApplicationModal);
            box.move(108, 684);
            box.show();
            QTRY_COMPARE(QApplication::activeModalWidget(), &box);
        }
        list->setCurrentRow(1);
        QTRY_VERIFY(!u->previews.waiting()); // handed over
        QApplication::processEvents();
        QCOMPARE(u->view2->fileName, folder + "a.jpg");
        QCOMPARE(count_previews(), 1);
        for (const QTimer *timer : u->findChildren<QTimer *>())
            QVERIFY2(!timer->isActive(), "polled while the box is open");
        over->close();
        QApplication::processEvents();
        QVERIFY(u->view2 && u->view2->fileName == folder + "b.jpg");
        QVERIFY(u->view2->isVisible());
        QCOMPARE(count_previews(), 1);
        QCOMPARE(mw->focusWidget(), list);
    }

    // Opening an entry destroys the preview, so img_hide() is called with the zoom viewer open;
    // afterwards both pointers are null and no preview window is left.
    void img_hide_closes_both()
    {
        kepotest::BoxScript boxes({QMessageBox::Open});
        list->setCurrentRow(0);
        QTRY_VERIFY(u->view2);
        QPointer<QImageViewer2> preview = u->view2.get();
        u->Clicked(list->item(1));
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QVERIFY(preview.isNull());
        list->setCurrentRow(0);
        kepotest::BoxScript more({QMessageBox::Open});
        u->Clicked(list->item(1));
        QTRY_COMPARE(more.boxes.size(), 1);
        QPointer<QImageViewer1> zoom = u->view.get();
        QVERIFY(zoom);
        u->img_hide();
        QVERIFY(!u->view && !u->view2);
        QVERIFY(zoom.isNull());
        QCOMPARE(count_previews(), 0);
    }
};

KEPO_TEST_MAIN(TestSelection)
#include "test_selection.moc"
