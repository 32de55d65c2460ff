// The control window: its button row, splitter tree, styles and the Vedi Directory box.
#include "control/Example.h"
#include "control/ScrollLabel.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>

// Builds a fresh control window in each test and checks its place, title, style, button row,
// splitter nesting and the box its directory button opens. Widgets are reached through the
// window's own members, and the layout is walked upward from a button by parentWidget() until it
// meets the window. Tables come from the _data slots, which Qt Test runs before the slot of the
// same name. The global path outlives each window, so it is emptied before every run and set again
// only where a box has to show it.
class TestControl : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each data row too, so a folder set by one vedi_directory_box row
    // does not reach the next.
    void init() { path.clear(); }

    void window_place_title_and_style()
    {
        Example ex;
        QVERIFY(ex.isVisible());
        QCOMPARE(ex.geometry(), QRect(50, 100, 380, 480));
        QCOMPARE(ex.windowTitle(), QString("KEPO - Tornak Images Viewer V 1.0"));
        // The style belongs to the application, not to this window, and Qt names it by its key in
        // lower case.
        QCOMPARE(QApplication::style()->objectName(), QString("fusion"));
    }

    void button_row_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("style");
        // Visibility straight after construction: of each opening and closing pair only the
        // opening button shows.
        QTest::addColumn<bool>("visible");
        QTest::newRow("btn") << "btn"
                             << "Chiudi" << QSize(90, 40) << kRedButtonStyle << true;
        QTest::newRow("btn_path") << "btn_path"
                                  << "Vedi\n Directory" << QSize(80, 40) << kWhiteButtonStyle << true;
        QTest::newRow("btn_browser_on") << "btn_browser_on"
                                        << " Apri\n Browser" << QSize(80, 40) << kWhiteButtonStyle << true;
        QTest::newRow("btn_browser_off") << "btn_browser_off"
                                         << "Chiudi\n Browser" << QSize(80, 40) << kWhiteButtonStyle << false;
        QTest::newRow("btn_info_open") << "btn_info_open"
                                       << "APRI INFORMAZIONI / ISTRUZIONI" << QSize(350, 30) << kInfoOpenStyle << true;
        QTest::newRow("btn_info_close") << "btn_info_close"
                                        << "CHIUDI INFORMAZIONI / ISTRUZIONI" << QSize(350, 30) << kInfoCloseStyle
                                        << false;
    }
    void button_row()
    {
        QFETCH(QString, which);
        QFETCH(QString, text);
        QFETCH(QSize, size);
        QFETCH(QString, style);
        QFETCH(bool, visible);
        Example ex;
        // The row holds a name because the table is filled before any window exists. The last
        // branch takes every name not listed, so a new button needs a branch of its own or
        // btn_info_close would be checked in its place.
        QPushButton *b = which == "btn"               ? ex.btn
                         : which == "btn_path"        ? ex.btn_path
                         : which == "btn_browser_on"  ? ex.btn_browser_on
                         : which == "btn_browser_off" ? ex.btn_browser_off
                         : which == "btn_info_open"   ? ex.btn_info_open
                                                      : ex.btn_info_close;
        QCOMPARE(b->text(), text);
        // Equal minimum and maximum sizes fix the button, so the splitter around it cannot stretch
        // or shrink it.
        QCOMPARE(b->minimumSize(), size);
        QCOMPARE(b->maximumSize(), size);
        QCOMPARE(b->styleSheet(), style);
        QCOMPARE(b->isVisible(), visible);
    }

    void splitter_tree()
    {
        Example ex;
        auto *s01 = qobject_cast<QSplitter *>(ex.btn->parentWidget());
        QVERIFY(s01);
        QCOMPARE(s01->orientation(), Qt::Horizontal);
        // QSplitter counts hidden children as well: btn_browser_off is the fifth although it does
        // not show yet.
        QCOMPARE(s01->count(), 5);
        QCOMPARE(s01->widget(0), ex.btn);
        QCOMPARE(s01->widget(1), static_cast<QWidget *>(ex.frame_1));
        QCOMPARE(s01->widget(2), ex.btn_path);
        QCOMPARE(s01->widget(3), ex.btn_browser_on);
        QCOMPARE(s01->widget(4), ex.btn_browser_off);
        QCOMPARE(ex.frame_1->frameShape(), QFrame::NoFrame);
        QCOMPARE(ex.frame_1->size(), QSize(90, 30));

        // Each splitter is found as the parent of the one before, from the button row outward:
        // s01, s02, s012, s1.
        auto *s02 = qobject_cast<QSplitter *>(s01->parentWidget());
        auto *s012 = qobject_cast<QSplitter *>(s02->parentWidget());
        auto *s1 = qobject_cast<QSplitter *>(s012->parentWidget());
        QVERIFY(s02 && s012 && s1);
        QCOMPARE(s02->count(), 1);
        QCOMPARE(s012->orientation(), Qt::Vertical);
        QCOMPARE(s1->count(), 2);
        // The list window comes after the button row in s1, which is also the order of the sizes
        // read below.
        QVERIFY(qobject_cast<MainWindow *>(s1->widget(1)));
        auto *s12 = qobject_cast<QSplitter *>(s1->parentWidget());
        auto *s2 = qobject_cast<QSplitter *>(s12->parentWidget());
        auto *s3 = qobject_cast<QSplitter *>(s2->parentWidget());
        QVERIFY(s12 && s2 && s3);
        QCOMPARE(s12->count(), 1);
        QCOMPARE(s2->widget(1), ex.btn_info_open);
        QCOMPARE(s3->widget(1), static_cast<QWidget *>(ex.label));
        QCOMPARE(s3->widget(2), ex.btn_info_close);
        // The walk ends here: the outermost splitter is a direct child of the window.
        QCOMPARE(s3->parentWidget(), static_cast<QWidget *>(&ex));
        // The button row keeps its buttons' height; the list window takes the rest.
        const QList<int> sizes = s1->sizes();
        QCOMPARE(sizes[0], 40);
        // The window is 480 high; less 40 for the row and 30 for the information button, at most
        // 410 is left for the list, so 300 leaves room for handles and margins.
        QVERIFY(sizes[1] > 300);
    }

    void vedi_directory_box_data()
    {
        QTest::addColumn<QString>("current");
        // With no folder listed the box still comes, with an empty text.
        QTest::newRow("before any listing") << "";
        QTest::newRow("a folder") << "/tmp/photos/";
        QTest::newRow("markup shown as text") << "/tmp/<b>x</b>&y/";
    }
    void vedi_directory_box()
    {
        QFETCH(QString, current);
        Example ex;
        // Set after the window is built, so the box has to read the folder at the click and not
        // keep one from construction.
        path = current;
        kepotest::BoxScript boxes;
        QTest::mouseClick(ex.btn_path, Qt::LeftButton);
        // Checked before boxes[0] is read: a failed QCOMPARE leaves the function, so an empty list
        // is never indexed.
        QCOMPARE(boxes.boxes.size(), 1);
        const auto &b = boxes.boxes[0];
        QCOMPARE(b.text, current);
        // Plain text makes Qt show the tags and the ampersand of the third row as characters
        // instead of reading them as markup.
        QCOMPARE(b.format, Qt::PlainText);
        QCOMPARE(b.informative, QString("Directory Selezionata"));
        QCOMPARE(b.icon, QMessageBox::Information);
        QCOMPARE(b.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(b.styleSheet.isEmpty());
        QVERIFY(b.title != QString("KEPO Message!"));
        QVERIFY(b.moved);
        QCOMPARE(b.pos, QPoint(37, 410));
    }
};

KEPO_TEST_MAIN(TestControl)
#include "test_control.moc"
