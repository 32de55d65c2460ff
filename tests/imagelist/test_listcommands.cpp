// The list's commands (rename, remove, highlight, Reset) from the Edit menu
// and from the list's popup menu, on real files.
#include "files/ImageNames.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/RenameFlow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"
#include "widgets/Styles.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QStyleFactory>
#include <QTextDocument>
#include <QWindow>

#include <memory>

namespace {

// What the rename dialog looked like.
struct DialogSeen
{
    // Stays false until an input dialog has been read, so a test checks it before the other
    // fields, which otherwise hold only their defaults.
    bool shown = false;
    QString title, label, prefill;
    QWidget *parent = nullptr;
    // Starts at a value no test expects, so the comparison with Normal holds only once a dialog
    // has filled it in.
    QLineEdit::EchoMode echo = QLineEdit::Password;
    // Invalid until sampled, and an invalid colour does not compare equal to white.
    QColor background;
};

// What the popup menu looked like.
struct MenuSeen
{
    bool shown = false;
    QStringList entries;
    QString styleSheet;
    // Null both by default and for a menu without a parent, so it says something only when shown
    // is true.
    QWidget *parent = nullptr;
};

} // namespace

// Each data row works on its own window and temporary folder. Dialogs and menus run their own
// event loops and block the command that opened them, so a test first registers an answer with
// on_next_modal, then triggers the command, and afterwards checks what the answer recorded, the
// list and the disk.
class TestListCommands : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after m_dir and so destroyed before it; cleanup() keeps the same order, the window
    // first and then the folder it lists.
    std::unique_ptr<MainWindow> m_mw;

    // The listed folder lies one level down, so that "../" stays inside the test's folder.
    QString top() const { return m_dir->path() + QStringLiteral("/"); }
    QString folder() const { return top() + QStringLiteral("pics/"); }
    QListWidget *list() const { return m_mw->ui_widget->listwidget; }

    // Each file holds its own first name, so that a rename shows where the data went.
    void make(const QStringList &files)
    {
        for (const QString &f : files)
            QVERIFY(kepotest::write_file(folder() + f, f.toUtf8()));
    }
    QStringList entries(const QString &dir) const
    {
        // Hidden is needed because some rows use names that begin with a dot, such as ".png" and
        // "..jpg". Folders are included too, so "sub" shows up. The result is sorted by name, and
        // expected lists compared with it must be written in that order.
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList listed() const
    {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out << list()->item(i)->text();
        return out;
    }
    void relist()
    {
        // path lives outside the window and outlasts it, so it is set here for each listing and
        // cleared in init() and cleanup(). Tests compare get_path() with this folder afterwards.
        path = folder();
        QVERIFY(kepotest::list_folder(*m_mw->ui_widget, folder()));
    }
    void set_current(const QString &name)
    {
        // An exact match takes the name literally, so "<i>a.jpg" needs no escaping. The name must
        // be listed once: neither a missing nor a doubled entry passes.
        const auto found = list()->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list()->setCurrentItem(found.first());
    }
    // An item whose background was not set has a brush of style NoBrush. This looks at the item's
    // own brush, so being selected does not count as highlighted.
    static bool highlighted(const QListWidgetItem *item) { return item->background().style() != Qt::NoBrush; }

    // Answers the next rename dialog: accepts `text`, or cancels when `accept` is false.
    static void answer_dialog(DialogSeen *seen, bool accept, const QString &text, int timeoutMs = 5000)
    {
        // Call this before the command that opens the dialog, because that command does not return
        // until the dialog is closed. The text is copied into the answer but seen is kept as a
        // pointer, so the record must outlive the dialog or the timeout.
        kepotest::on_next_modal(
            [=](QWidget *w) {
                auto *d = qobject_cast<QInputDialog *>(w);
                // Some other modal window came up. Closing it lets the blocked command return, and
                // the test then fails on shown instead of hanging.
                if (!d) {
                    w->close();
                    return;
                }
                seen->shown = true;
                seen->title = d->windowTitle();
                seen->label = d->labelText();
                // Read before setTextValue() below replaces it.
                seen->prefill = d->textValue();
                seen->parent = d->parentWidget();
                seen->echo = d->textEchoMode();
                // A pixel near the corner falls in the margin, clear of the label, field and
                // buttons, so it gives the dialog's own background. It is taken while the dialog
                // is still open.
                seen->background = d->grab().toImage().pixelColor(2, 2);
                if (accept) {
                    d->setTextValue(text);
                    d->accept();
                } else {
                    d->reject();
                }
            },
            timeoutMs);
    }

    // Answers the next popup menu by choosing `entry`, or closes it when `entry`
    // is empty. `beforeChoice` runs just before the choice, to answer what it opens.
    static void answer_menu(MenuSeen *seen, const QString &entry, int timeoutMs = 5000,
                            std::function<void()> beforeChoice = {})
    {
        // As with the dialog, the answer must be registered before the menu opens, and seen must
        // live until the menu closes or the time runs out.
        kepotest::on_next_modal(
            [=](QWidget *w) {
                auto *menu = qobject_cast<QMenu *>(w);
                if (!menu) {
                    w->close();
                    return;
                }
                seen->shown = true;
                seen->styleSheet = menu->styleSheet();
                seen->parent = menu->parentWidget();
                QAction *wanted = nullptr;
                // The loop goes on after a match so that entries holds the whole menu in order.
                // Texts are compared exactly, leading blank included: " Rimuovi" matches,
                // "Rimuovi" does not.
                for (QAction *a : menu->actions()) {
                    seen->entries << a->text();
                    if (a->text() == entry)
                        wanted = a;
                }
                if (!wanted) {
                    menu->close();
                    return;
                }
                // Has to come before the Return key, since the chosen command may open a dialog
                // that blocks until something answers it.
                if (beforeChoice)
                    beforeChoice();
                // The entry is made active and then chosen with Return, so the choice passes
                // through the menu's own key handling instead of calling the action directly.
                menu->setActiveAction(wanted);
                QTest::keyClick(menu, Qt::Key_Return);
            },
            timeoutMs);
    }

    // The keyboard's context-menu key on the list.
    void menu_key()
    {
        // The event carries both the position in the list and the same point on the screen.
        // sendEvent() delivers it at once and returns only after the handlers have run, which is
        // why callers can check the menu's record on the next line.
        QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(5, 5), list()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(list(), &e);
    }

    // Chooses `entry` of the popup menu opened from the keyboard.
    MenuSeen popup(const QString &entry, std::function<void()> beforeChoice = {})
    {
        MenuSeen seen;
        answer_menu(&seen, entry, 5000, beforeChoice);
        menu_key();
        return seen;
    }

    // Runs one command of the Edit menu or of the popup menu; `beforeChoice`
    // runs just before the command is chosen.
    void run(const QString &command, bool fromPopup, std::function<void()> beforeChoice = {})
    {
        if (fromPopup) {
            QVERIFY(popup(command, beforeChoice).shown);
            QVERIFY(kepotest::wait_for_listing()); // after a rename
            return;
        }
        // Both menus are searched so that one helper serves the entry commands and Reset. The
        // first exact text match is triggered and ends the function, so the failure below is
        // reached only when no action has that text.
        for (QAction *a : m_mw->edit_menu->actions() + m_mw->file_menu->actions()) {
            if (a->text() == command) {
                if (beforeChoice)
                    beforeChoice();
                a->trigger();
                QVERIFY(kepotest::wait_for_listing()); // after a rename or Reset
                return;
            }
        }
        QFAIL(qPrintable("no command " + command));
    }

private slots:
    // A fixed style keeps the sampled pixel colours from depending on the desktop's own theme.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("pics")));
        m_mw = std::make_unique<MainWindow>();
        // A set size gives the list the same room in each test; the pixel and mouse tests need
        // their three rows in view.
        m_mw->resize(400, 400);
        path.clear();
    }

    void cleanup()
    {
        m_mw.reset();
        m_dir.reset();
        path.clear();
    }

    void rename_data()
    {
        // The files created before the rename. "after" is compared with the sorted folder content,
        // so its names must be in name order.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("prefill");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("boxSays"); // empty: no box
        // Whether the list was filled again, which is not the same as success: a taken name fails
        // yet relists, while a refused name leaves the list alone.
        QTest::addColumn<bool>("relisted");

        const QStringList none;
        // The dialog offers "photo"; typing "holiday" gets the old ".JPG" back unchanged, giving
        // "holiday.JPG".
        QTest::newRow("keeps the extension's case")
            << QStringList{"photo.JPG", "other.jpg"} << "photo.JPG"
            << "photo" << true << "holiday" << QStringList{"holiday.JPG", "other.jpg"} << none << true;
        // "b" becomes "b.jpg", which exists. Both files keep their data, and the box names the two
        // files.
        QTest::newRow("name taken") << QStringList{"a.jpg", "b.jpg"} << "a.jpg"
                                    << "a" << true << "b" << QStringList{"a.jpg", "b.jpg"}
                                    << QStringList{"a.jpg", "b.jpg", "esiste già"} << true;
        QTest::newRow("extension always appended")
            << QStringList{"a.jpg"} << "a.jpg"
            << "a" << true << "x.png" << QStringList{"x.png.jpg"} << none << true;
        // The name is split at its last dot: "a.b" is offered for editing and ".jpg" is kept.
        QTest::newRow("stem of two dots") << QStringList{"a.b.jpg"} << "a.b.jpg"
                                          << "a.b" << true << "c" << QStringList{"c.jpg"} << none << true;
        // The target is the file itself, so its existence does not count as a taken name and no
        // box appears.
        QTest::newRow("prefilled name kept") << QStringList{"a.b.jpg"} << "a.b.jpg"
                                             << "a.b" << true << "a.b" << QStringList{"a.b.jpg"} << none << true;
        QTest::newRow("cancel") << QStringList{"a.jpg"} << "a.jpg"
                                << "a" << false << "z" << QStringList{"a.jpg"} << none << false;
        // Accepting an empty text acts like cancelling: it does not produce a file called ".jpg".
        QTest::newRow("empty text") << QStringList{"a.jpg"} << "a.jpg"
                                    << "a" << true << "" << QStringList{"a.jpg"} << none << false;
        QTest::newRow("blanks are a name") << QStringList{"a.jpg"} << "a.jpg"
                                           << "a" << true << "  " << QStringList{"  .jpg"} << none << true;
        QTest::newRow("no trimming") << QStringList{"a.jpg"} << "a.jpg"
                                     << "a" << true << " b " << QStringList{" b .jpg"} << none << true;
        // The extension is added before the name is judged, so "." becomes the ordinary, if
        // hidden, file name "..jpg".
        QTest::newRow("dot plus extension") << QStringList{"a.jpg"} << "a.jpg"
                                            << "a" << true << "." << QStringList{"..jpg"} << none << true;
        // A leading dot does not start an extension. The whole ".png" is offered, and "x" gets
        // nothing appended.
        QTest::newRow("no extension") << QStringList{".png"} << ".png"
                                      << ".png" << true << "x" << QStringList{"x"} << none << true;
        // The target "<b>.jpg" is taken, which brings up the box. Its text is rich text, so the
        // names must arrive escaped to be shown as typed.
        QTest::newRow("markup in names is shown as text")
            << QStringList{"<i>a.jpg", "<b>.jpg"} << "<i>a.jpg"
            << "<i>a" << true << "<b>" << QStringList{"<b>.jpg", "<i>a.jpg"}
            << QStringList{"&lt;i&gt;a.jpg", "&lt;b&gt;.jpg"} << true;
        QTest::newRow("parent folder refused")
            << QStringList{"a.jpg"} << "a.jpg"
            << "a" << true << "../a" << QStringList{"a.jpg"} << QStringList{"../a.jpg", "non è valido"} << false;
        // The folder "sub" really exists, so the move would be possible on disk; the name is
        // refused because of its slash.
        QTest::newRow("subfolder refused") << QStringList{"a.jpg"} << "a.jpg"
                                           << "a" << true << "sub/a" << QStringList{"a.jpg", "sub"}
                                           << QStringList{"sub/a.jpg", "non è valido"} << false;
        // The text is joined from pieces because a plain string literal would end at the NUL.
        QTest::newRow("NUL refused") << QStringList{"a.jpg"} << "a.jpg"
                                     << "a" << true << QString("b") + QChar(0) + QString("c") << QStringList{"a.jpg"}
                                     << QStringList{"non è valido"} << false;
    }
    void rename()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, current);
        QFETCH(QString, prefill);
        QFETCH(bool, accept);
        QFETCH(QString, typed);
        QFETCH(QStringList, after);
        QFETCH(QStringList, boxSays);
        QFETCH(bool, relisted);

        make(files);
        // A row asks for the subfolder simply by listing "sub" in its expected result.
        if (after.contains(QStringLiteral("sub")))
            QVERIFY(QDir(folder()).mkdir(QStringLiteral("sub")));
        relist();
        // Kept for the rows that do not relist, where the list must come out exactly as it was.
        const QStringList before = listed();
        set_current(current);
        m_mw->color_action->trigger(); // a highlight tells whether the list was filled again
        QVERIFY(highlighted(list()->currentItem()));

        kepotest::BoxScript boxes;
        DialogSeen seen;
        answer_dialog(&seen, accept, typed);
        m_mw->rename_action->trigger();
        QVERIFY(kepotest::wait_for_listing());

        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("New name"));
        QCOMPARE(seen.label, QStringLiteral("New name:"));
        QCOMPARE(seen.prefill, prefill);
        QCOMPARE(seen.echo, QLineEdit::Normal);
        QCOMPARE(seen.parent, static_cast<QWidget *>(m_mw.get()));

        QCOMPARE(entries(folder()), after);
        for (const QString &f : after) {
            // A file still under one of its first names must hold that name; any other must hold
            // the name of the renamed one. So "holiday.JPG" must contain "photo.JPG", and
            // "other.jpg" its own name. Folders are skipped.
            if (QFileInfo(folder() + f).isFile())
                QCOMPARE(kepotest::read_file(folder() + f), (files.contains(f) ? f : current).toUtf8());
        }
        // Nothing may have landed one level up, where "../a" would have put it.
        QCOMPARE(entries(top()), QStringList{"pics"});
        if (QFileInfo(folder() + "sub").isDir())
            QVERIFY(entries(folder() + "sub").isEmpty());

        if (boxSays.isEmpty()) {
            QCOMPARE(boxes.boxes.size(), 0);
        } else {
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
            QVERIFY(Qt::mightBeRichText(boxes.boxes[0].text));
            for (const QString &s : boxSays)
                QVERIFY2(boxes.boxes[0].text.contains(s), qPrintable(boxes.boxes[0].text));
        }

        if (relisted) {
            // The expected order comes from grouping what is really on disk. Refilling makes new
            // items, so the highlight set before the rename is gone.
            QCOMPARE(listed(), kepo::group_image_names(entries(folder())));
            for (int i = 0; i < list()->count(); ++i)
                QVERIFY(!highlighted(list()->item(i)));
        } else {
            // Without a refill the same entry stays current and keeps its highlight, so the user
            // can try again from the same place.
            QCOMPARE(listed(), before);
            QVERIFY(list()->currentItem());
            QCOMPARE(list()->currentItem()->text(), current);
            QVERIFY(highlighted(list()->currentItem()));
        }
        QCOMPARE(get_path(), folder());
    }

    // From the popup the dialog belongs to the list holder and takes its white
    // look; from the Edit menu it keeps the application's plain look.
    void rename_dialog_parent_data()
    {
        QTest::addColumn<bool>("fromPopup");
        QTest::newRow("Edit menu") << false;
        QTest::newRow("popup menu") << true;
    }
    void rename_dialog_parent()
    {
        QFETCH(bool, fromPopup);
        make({"a.jpg", "b.jpg"});
        relist();
        set_current("b.jpg");
        DialogSeen seen;
        run(QStringLiteral(" Rinomina"), fromPopup, [&] { answer_dialog(&seen, true, "z"); });
        QVERIFY(seen.shown);
        QCOMPARE(seen.parent, fromPopup ? static_cast<QWidget *>(m_mw->ui_widget) : static_cast<QWidget *>(m_mw.get()));
        // Checks both directions: white when opened from the popup, and not white when opened from
        // the Edit menu.
        QCOMPARE(seen.background == QColor(255, 255, 255), fromPopup);
        QCOMPARE(entries(folder()), (QStringList{"a.jpg", "z.jpg"}));
        QCOMPARE(listed(), (QStringList{"a.jpg", "z.jpg"}));
    }

    void popup_only_after_first_listing()
    {
        MenuSeen early;
        // The short limit is for a menu that should not come. The wait below is longer, so the
        // answer has expired before early is checked and before the next menu opens.
        answer_menu(&early, QString(), 300);
        menu_key();
        QTest::qWait(400); // let the answer above give up
        QVERIFY(!early.shown);

        relist(); // an empty folder
        QCOMPARE(list()->count(), 0);
        // With an empty list there is no current entry, so choosing the remove command must leave
        // the count at zero.
        const MenuSeen seen = popup(QStringLiteral(" Rimuovi"));
        QVERIFY(seen.shown);
        QCOMPARE(seen.entries, (QStringList{" Esamina / Salva    ", " Rinomina", " Rimuovi", " Evidenzia"}));
        QCOMPARE(seen.styleSheet, QString::fromLatin1(kepo::kMenuEntryStyle));
        QCOMPARE(seen.parent, nullptr);
        QCOMPARE(list()->count(), 0);

        // Listing again installs nothing twice: one menu per request.
        relist();
        relist();
        int menus = 0;
        kepotest::on_next_modal([&](QWidget *w) {
            ++menus;
            // A second answer is registered before the first menu closes, so a second menu opening
            // right after it would be counted too. It expires after 300 ms, within the 400 ms wait
            // below, while menus still exists.
            kepotest::on_next_modal(
                [&](QWidget *w2) {
                    ++menus;
                    w2->close();
                },
                300);
            w->close();
        });
        menu_key();
        QTest::qWait(400);
        QCOMPARE(menus, 1);
    }

    // A right click on another entry makes it current first; the commands act on it.
    void right_click_acts_on_clicked_entry()
    {
        make({"a.jpg", "b.jpg", "c.jpg"});
        relist();
        m_mw->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_mw.get()));
        set_current("a.jpg");

        const QListWidgetItem *c = list()->item(2);
        // The mouse events go to the window, not to the list, so the row's centre is converted
        // from viewport to window coordinates. Qt then finds the widget under the pointer and
        // makes the context-menu request itself.
        const QPoint inWindow = list()->viewport()->mapTo(m_mw.get(), list()->visualItemRect(c).center());
        MenuSeen seen;
        answer_menu(&seen, QStringLiteral(" Evidenzia"));
        QTest::mousePress(m_mw->windowHandle(), Qt::RightButton, {}, inWindow);
        // Platforms differ in whether the menu is requested at the press or at the release, so
        // both are sent.
        QTest::mouseRelease(m_mw->windowHandle(), Qt::RightButton, {}, inWindow);
        QVERIFY(seen.shown);
        QCOMPARE(list()->currentItem(), c);
        QVERIFY(highlighted(list()->item(2)));
        QVERIFY(!highlighted(list()->item(0)));

        // The entry clicked before is still current, so this removes "c.jpg" from the list while
        // the file stays on disk.
        QVERIFY(popup(QStringLiteral(" Rimuovi")).shown);
        QCOMPARE(listed(), (QStringList{"a.jpg", "b.jpg"}));
        QCOMPARE(entries(folder()), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    }

    void remove_keeps_the_file_data() { rename_dialog_parent_data(); }
    void remove_keeps_the_file()
    {
        QFETCH(bool, fromPopup);
        make({"a.jpg", "b.jpg"});
        relist();
        set_current("a.jpg");
        run(QStringLiteral(" Rimuovi"), fromPopup);
        QCOMPARE(listed(), QStringList{"b.jpg"});
        QCOMPARE(kepotest::read_file(folder() + "a.jpg"), QByteArray("a.jpg"));
        // Removing affects only the current listing: reading the folder again brings "a.jpg" back.
        relist();
        QCOMPARE(listed(), (QStringList{"a.jpg", "b.jpg"}));
    }

    // Yellow while not selected, the selection colours while selected, gone at
    // the next listing.
    void highlight_colours_data() { rename_dialog_parent_data(); }
    void highlight_colours()
    {
        QFETCH(bool, fromPopup);
        make({"a.jpg", "b.jpg", "c.jpg"});
        relist();
        QVERIFY(!list()->uniformItemSizes()); // rows of their own size, as by default
        m_mw->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_mw.get()));
        set_current("a.jpg");
        run(QStringLiteral(" Evidenzia"), fromPopup);
        set_current("b.jpg");
        run(QStringLiteral(" Evidenzia"), fromPopup);
        // The item's own brush is yellow even while the selection colour is painted over it.
        QCOMPARE(list()->item(1)->background().color(), QColor(QStringLiteral("#ffff00")));

        const auto colour = [this](int row) {
            // The point lies two pixels from the row's right edge at mid height, beyond these
            // short names, so it shows background and not text. The rectangle is in viewport
            // coordinates, hence the grab of the viewport.
            const QRect r = list()->visualItemRect(list()->item(row));
            return list()->viewport()->grab().toImage().pixelColor(r.right() - 2, r.center().y());
        };
        QCOMPARE(colour(0), QColor(255, 255, 0));   // highlighted
        QCOMPARE(colour(1), QColor(0, 0, 100));     // highlighted and selected
        QCOMPARE(colour(2), QColor(255, 255, 255)); // plain
        // Moving the selection away uncovers the yellow of row 1, and row 2 takes the selection
        // colour without having been highlighted.
        set_current("c.jpg");
        QCOMPARE(colour(1), QColor(255, 255, 0));
        QCOMPARE(colour(2), QColor(0, 0, 100));

        // A selected row would be painted in the selection colour; with none selected, white shows
        // that the highlight itself is gone.
        list()->setCurrentItem(nullptr);
        list()->clearSelection();
        relist();
        QCOMPARE(colour(0), QColor(255, 255, 255));
        QCOMPARE(colour(1), QColor(255, 255, 255));
    }

    void reset_lists_the_root_folder()
    {
        make({"a.jpg"});
        relist();
        set_current("a.jpg");
        m_mw->cancel1_action->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(get_path(), QStringLiteral("/"));
        QCOMPARE(listed(),
                 kepo::group_image_names(QDir("/").entryList(QDir::AllEntries | QDir::Hidden | QDir::System)));
        // Reset changes which folder is listed, not the files of the one it leaves.
        QCOMPARE(entries(folder()), QStringList{"a.jpg"});
    }

    // With entries but none current, no command does anything.
    void nothing_without_current_entry_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("fromPopup");
        for (const char *c : {" Rinomina", " Rimuovi", " Evidenzia"}) {
            QTest::addRow("%s from the Edit menu", c) << QString::fromLatin1(c) << false;
            QTest::addRow("%s from the popup", c) << QString::fromLatin1(c) << true;
        }
        // Reset needs a current entry as well, although it does not act on that entry. It has no
        // popup row because the popup menu does not offer it.
        QTest::newRow("Reset") << " Reset" << false;
    }
    void nothing_without_current_entry()
    {
        QFETCH(QString, command);
        QFETCH(bool, fromPopup);
        make({"a.jpg", "b.jpg"});
        relist();
        list()->setCurrentItem(nullptr);
        QVERIFY(!list()->currentItem());

        kepotest::BoxScript boxes;
        DialogSeen seen;
        // The answer is registered in case a dialog opens by mistake: it would be accepted with
        // "z", and the checks on shown and on the files would both notice.
        run(command, fromPopup, [&] { answer_dialog(&seen, true, "z", 300); });
        QTest::qWait(400); // let the dialog answer above give up
        QVERIFY(!seen.shown);
        QCOMPARE(boxes.boxes.size(), 0);
        QCOMPARE(listed(), (QStringList{"a.jpg", "b.jpg"}));
        for (int i = 0; i < list()->count(); ++i)
            QVERIFY(!highlighted(list()->item(i)));
        QCOMPARE(entries(folder()), (QStringList{"a.jpg", "b.jpg"}));
        QCOMPARE(get_path(), folder());
    }

    // The new name from the old one and the typed text, without a dialog:
    // the old extension appended, the file's own bytes kept where its text
    // lost them (a name not valid in the system's encoding).
    void rename_target_data()
    {
        // The old name comes in two forms: the text shown to the user and the bytes on disk. They
        // differ when some bytes cannot be decoded.
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QByteArray>("oldNative");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("native");
        QTest::addColumn<bool>("valid");

        // The replacement character, which stands in the text for a byte that could not be
        // decoded.
        const QString lost = QString(QChar(0xFFFD));
        QTest::newRow("plain") << "photo.JPG" << QByteArray("photo.JPG") << "holiday"
                               << "holiday.JPG" << QByteArray("holiday.JPG") << true;
        QTest::newRow("extension always appended") << "a.jpg" << QByteArray("a.jpg") << "x.png"
                                                   << "x.png.jpg" << QByteArray("x.png.jpg") << true;
        QTest::newRow("no extension") << ".png" << QByteArray(".png") << "x"
                                      << "x" << QByteArray("x") << true;
        // The typed stem equals the shown one, so its original bytes are reused: the byte E9
        // survives and is not turned into an encoded replacement character.
        QTest::newRow("stem left as shown keeps its bytes")
            << "caf" + lost + ".jpg" << QByteArray("caf\xe9.jpg") << "caf" + lost << "caf" + lost + ".jpg"
            << QByteArray("caf\xe9.jpg") << true;
        // Here only the stem changes. "b" is encoded afresh and the extension's bytes are copied
        // from the old name, E9 included.
        QTest::newRow("extension keeps its bytes") << "a.j" + lost + "g" << QByteArray("a.j\xe9g") << "b"
                                                   << "b.j" + lost + "g" << QByteArray("b.j\xe9g") << true;
        QTest::newRow("parent folder") << "a.jpg" << QByteArray("a.jpg") << "../a"
                                       << "../a.jpg" << QByteArray("../a.jpg") << false;
        // The length is given because the array would otherwise stop at the NUL: b, NUL and ".jpg"
        // make six bytes.
        QTest::newRow("NUL") << "a.jpg" << QByteArray("a.jpg") << QString("b") + QChar(0)
                             << QString("b") + QChar(0) + ".jpg" << QByteArray("b\0.jpg", 6) << false;
    }
    void rename_target()
    {
        QFETCH(QString, oldName);
        QFETCH(QByteArray, oldNative);
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(QByteArray, native);
        QFETCH(bool, valid);
        const kepo::RenameTarget target = kepo::rename_target(oldName, oldNative, typed);
        QCOMPARE(target.name, name);
        QCOMPARE(target.valid, valid);
        // A refused name is not used on disk, so its bytes are left unchecked; the text is
        // compared in either case.
        if (valid)
            QCOMPARE(target.native, native);
    }
};

KEPO_TEST_MAIN(TestListCommands)
#include "test_listcommands.moc"
