// The keyboard stays with the list: previews never take it, the keys that
// reach a preview all the same move the list, the list's window is activated
// at the user's move and after a box, never when a preview arrives later.
// The offscreen platform, like a Wayland compositor, gives the keyboard to
// every window it shows, previews included.
#include "control/Example.h"
#include "files/TempFolder.h"
#include "imagelist/ImagePath.h"
#include "imagelist/ListKeyRelay.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"
#include "support/ListWindowTest.h"
#include "viewers/QImageViewer2.h"
#include "widgets/NoticeBox.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QWindow>

namespace {

const QStringList kNames{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg",
                         "g.jpg", "h.jpg", "i.jpg", "j.jpg", "k.jpg", "l.jpg"};

// Every window that got the keyboard, in order.
struct FocusLog
{
    QVector<QWindow *> windows;
    QMetaObject::Connection connection;
    FocusLog()
    {
        connection = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, [this](QWindow *w) { windows << w; });
    }
    ~FocusLog() { QObject::disconnect(connection); }
};

// A key pressed where the window system sends the keyboard. Only pressed:
// the move it makes may replace the window before the key comes up.
void press(QWindow *window, Qt::Key key) { QTest::keyPress(window, key); }
void press(QWindow *window, char character) { QTest::keyPress(window, character); }

// Another program takes the keyboard: none of this one's windows has it.
bool leave_program()
{
    auto other = std::make_unique<QWidget>();
    other->setGeometry(900, 700, 100, 100);
    other->show();
    if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == other->windowHandle(); }))
        return false;
    other.reset();
    return QGuiApplication::focusWindow() == nullptr;
}

} // namespace

class TestKeyboard : public kepotest::ListWindowTest
{
    Q_OBJECT

    bool preview_of(int row) const { return u->view2 && u->view2->fileName == folder + kNames[row]; }

private slots:
    void initTestCase()
    {
        folder = dir.path() + "/photos/";
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : kNames)
            QVERIFY(kepotest::make_image(folder + name, 60, 40, "JPG"));
    }

    void init()
    {
        QVERIFY(open_list_window(folder));
        QCOMPARE(list->count(), kNames.size());
    }
    void cleanup() { mw.reset(); }

    void list_keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("moves");
        QTest::newRow("down") << int(Qt::Key_Down) << 0 << QString() << true;
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << QString() << true;
        QTest::newRow("left") << int(Qt::Key_Left) << 0 << QString() << true;
        QTest::newRow("right") << int(Qt::Key_Right) << 0 << QString() << true;
        QTest::newRow("home") << int(Qt::Key_Home) << 0 << QString() << true;
        QTest::newRow("end") << int(Qt::Key_End) << 0 << QString() << true;
        QTest::newRow("page up") << int(Qt::Key_PageUp) << 0 << QString() << true;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 0 << QString() << true;
        QTest::newRow("ctrl end") << int(Qt::Key_End) << int(Qt::ControlModifier) << QString() << true;
        QTest::newRow("letter") << int(Qt::Key_K) << 0 << QString("k") << true;
        QTest::newRow("capital") << int(Qt::Key_K) << int(Qt::ShiftModifier) << QString("K") << true;
        QTest::newRow("digit") << int(Qt::Key_5) << 0 << QString("5") << true;
        QTest::newRow("accented") << int(Qt::Key_Egrave) << 0 << QString::fromUtf8("è") << true;
        QTest::newRow("ctrl letter") << int(Qt::Key_K) << int(Qt::ControlModifier) << QString("\x0b") << false;
        QTest::newRow("alt letter") << int(Qt::Key_K) << int(Qt::AltModifier) << QString("k") << false;
        QTest::newRow("return") << int(Qt::Key_Return) << 0 << QString("\r") << false;
        QTest::newRow("escape") << int(Qt::Key_Escape) << 0 << QString("\x1b") << false;
        QTest::newRow("tab") << int(Qt::Key_Tab) << 0 << QString("\t") << false;
        QTest::newRow("f5") << int(Qt::Key_F5) << 0 << QString() << false;
        QTest::newRow("shift alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << QString() << false;
    }
    void list_keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, moves);
        QCOMPARE(is_list_key(key, Qt::KeyboardModifiers(modifiers), text), moves);
    }

    void preview_never_takes_the_keyboard()
    {
        list->setCurrentRow(2);
        QTRY_VERIFY(preview_of(2) && u->view2->isVisible());
        QImageViewer2 *v = u->view2.get();
        QVERIFY(v->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(v->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(v->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        QVERIFY(v->windowHandle()->flags() & Qt::WindowDoesNotAcceptFocus);
        QCOMPARE(v->focusPolicy(), Qt::NoFocus);
        for (QWidget *child : v->findChildren<QWidget *>())
            QVERIFY2(child->focusPolicy() == Qt::NoFocus, child->metaObject()->className());
        QCOMPARE(v->geometry().topLeft(), QPoint(434, 76));
    }

    // Keys typed into a preview, where the window system gave it the keyboard.
    void keys_in_a_preview_move_the_list_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<char>("character"); // a typed character when key is 0
        QTest::addColumn<int>("row");        // -1: further down, -2: further up
        QTest::newRow("down") << int(Qt::Key_Down) << char(0) << 6;
        QTest::newRow("up") << int(Qt::Key_Up) << char(0) << 4;
        QTest::newRow("home") << int(Qt::Key_Home) << char(0) << 0;
        QTest::newRow("end") << int(Qt::Key_End) << char(0) << 11;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << char(0) << -1;
        QTest::newRow("page up") << int(Qt::Key_PageUp) << char(0) << -2;
        QTest::newRow("type-ahead") << 0 << 'k' << 10;
    }
    void keys_in_a_preview_move_the_list()
    {
        QFETCH(int, key);
        QFETCH(char, character);
        QFETCH(int, row);
        list->setCurrentRow(5);
        QTRY_VERIFY(preview_of(5));
        QWindow *preview = u->view2->windowHandle();
        QTRY_COMPARE(QGuiApplication::focusWindow(), preview);

        if (key)
            press(preview, Qt::Key(key));
        else
            press(preview, character);

        if (row == -1)
            QTRY_VERIFY(list->currentRow() > 5);
        else if (row == -2)
            QTRY_VERIFY(list->currentRow() < 5);
        else
            QTRY_COMPARE(list->currentRow(), row);
        const int now = list->currentRow();
        QTRY_VERIFY(preview_of(now));
        // The next preview passes the keys on as well.
        QTRY_COMPARE(QGuiApplication::focusWindow(), u->view2->windowHandle());
        press(u->view2->windowHandle(), now == 0 ? Qt::Key_Down : Qt::Key_Up);
        QTRY_COMPARE(list->currentRow(), now == 0 ? 1 : now - 1);
    }

    void activation_comes_with_the_move()
    {
        u->previews.set_enabled(false); // each preview is decoded after its move
        list->setCurrentRow(0);
        QTRY_VERIFY(preview_of(0));
        QWindow *first = u->view2->windowHandle();
        QTRY_COMPARE(QGuiApplication::focusWindow(), first);

        FocusLog log;
        press(first, Qt::Key_Down);
        QTRY_COMPARE(list->currentRow(), 1);
        QTRY_VERIFY(preview_of(1));
        // The list's window first, at the move; the preview, given the
        // keyboard by the window system when it came, after.
        QTRY_VERIFY(!log.windows.isEmpty());
        QCOMPARE(log.windows.first(), mw->windowHandle());
    }

    void late_preview_activates_nothing()
    {
        u->previews.set_enabled(false);
        QVERIFY(leave_program());
        FocusLog log;
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 0);
        QTRY_VERIFY(preview_of(0) && u->view2->isVisible());
        QTest::qWait(0);
        QVERIFY(!log.windows.contains(mw->windowHandle()));
        QVERIFY(QApplication::activeWindow() != mw.get());
    }

    // A box answered while a preview has the keyboard (the window system
    // gave it) never asks for the keyboard for that preview, which refuses it.
    void box_asks_no_keyboard_for_a_preview()
    {
        list->setCurrentRow(3);
        QTRY_VERIFY(preview_of(3));
        QTRY_COMPARE(QApplication::activeWindow(), u->view2.get());
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
                if (type == QtWarningMsg)
                    warnings << text;
            });
        kepotest::BoxScript boxes;
        kepo::notice_box(QMessageBox::Warning, "?", QMessageBox::Yes | QMessageBox::No);
        qInstallMessageHandler(previous);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(warnings, QStringList());
    }

    // A preview decoded while the quit question is open waits for it to
    // close and does not keep the keyboard once the question is declined.
    void keyboard_back_to_the_list_after_a_box()
    {
        mw.reset();
        kepotest::TempHome home;
        name_folder = home.tempFolder();
        Example ex;
        QVERIFY(QTest::qWaitForWindowExposed(&ex));
        MainWindow *inner = ex.findChild<MainWindow *>();
        QVERIFY(inner);
        u = inner->ui_widget;
        list = u->listwidget;
        path = folder;
        QVERIFY(kepotest::list_folder(*u, folder));
        list->setFocus();
        ex.activateWindow();
        QTRY_COMPARE(QGuiApplication::focusWindow(), ex.windowHandle());

        QTest::keyClick(list, Qt::Key_Down);
        const int row = list->currentRow();
        bool arrived = false;
        kepotest::on_next_modal([&](QWidget *box) {
            arrived = QTest::qWaitFor([&] { return !u->previews.waiting(); }) && !preview_of(row);
            static_cast<QMessageBox *>(box)->button(QMessageBox::No)->click();
        });
        QTest::mousePress(ex.btn, Qt::LeftButton, {}, ex.btn->rect().center());
        QVERIFY(arrived);
        QVERIFY(!QApplication::activeModalWidget());
        QTRY_VERIFY(preview_of(row));

        // Whichever window the platform gave the keyboard (this one gives
        // it to every new window, as a Wayland compositor does), the arrow
        // keys move the list.
        QCOMPARE(ex.focusWidget(), list);
        press(QGuiApplication::focusWindow(), Qt::Key_Down);
        QTRY_COMPARE(list->currentRow(), row + 1);
        QTest::mouseRelease(ex.btn, Qt::LeftButton, {}, ex.btn->rect().center());
        u = nullptr;
        list = nullptr;
    }
};

KEPO_TEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
