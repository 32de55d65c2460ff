// The list window: menus, looks and the listing requests.
#include "files/TempFolder.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"
#include "support/PreviewWatch.h"
#include "support/SlowFs.h"
#include "widgets/Styles.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace {
QStringList entries(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

void touch(const QString &dir, const QStringList &names)
{
    for (const QString &n : names)
        QVERIFY(kepotest::write_file(dir + "/" + n, ""));
}

// A medium that holds back the listing of one folder until released, as a
// share that is slow to answer; other folders are listed as usual.
class ListingGate
{
public:
    explicit ListingGate(const QString &heldFolder) : m_state(std::make_shared<State>()) { m_state->held = heldFolder; }
    ~ListingGate() { release(); }
    // A list window's options that list through the gate.
    kepo::ListWindowOptions options() const
    {
        kepo::ListWindowOptions options;
        options.listFolder = [s = m_state](const QString &dir, kepo::ImageListing *out, QString *error) {
            if (dir == s->held) {
                std::unique_lock<std::mutex> lock(s->mutex);
                s->waiting = true;
                s->changed.notify_all();
                s->changed.wait(lock, [&] { return s->released; });
            }
            return kepo::list_image_names(dir, out, error);
        };
        return options;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->released = true;
        m_state->changed.notify_all();
    }
    bool waiting() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->waiting;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        QString held;
        bool waiting = false, released = false;
    };
    std::shared_ptr<State> m_state;
};

// Runs `step` once `ready` holds, from the event loop of a listing under way.
void when(std::function<bool()> ready, std::function<void()> step)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, ready, step] {
        if (!ready())
            return;
        timer->stop();
        timer->deleteLater();
        step();
    });
    timer->start();
}

} // namespace

class TestListing : public QObject
{
    Q_OBJECT
private slots:
    void init() { path.clear(); }

    void menus_and_looks()
    {
        MainWindow mw;
        QVERIFY(!mw.bar->isNativeMenuBar());
        QCOMPARE(mw.bar->styleSheet(), QString::fromLatin1(kListMenuBarStyle));
        const QList<QAction *> top = mw.bar->actions();
        QCOMPARE(top.size(), 2);
        QCOMPARE(top[0]->text(), QString("  File  "));
        QCOMPARE(top[1]->text(), QString("  Edit  "));
        QStringList file, edit;
        for (QAction *a : mw.file_menu->actions())
            file << a->text();
        for (QAction *a : mw.edit_menu->actions())
            edit << a->text();
        QCOMPARE(file, (QStringList{" Seleziona Directory    ", " Vedi Img Salvate", " Reset"}));
        QCOMPARE(edit, (QStringList{" Esamina / Salva    ", " Rinomina", " Rimuovi", " Evidenzia"}));
        QCOMPARE(mw.file_menu->styleSheet(), QString::fromLatin1(kepo::kMenuEntryStyle));
        QCOMPARE(mw.edit_menu->styleSheet(), QString::fromLatin1(kepo::kMenuEntryStyle));
        // The list's own look comes with the first listing, not before.
        QVERIFY(mw.ui_widget->styleSheet().isEmpty());
        QCOMPARE(mw.centralWidget(), static_cast<QWidget *>(mw.ui_widget));
        QCOMPARE(mw.ui_widget->listwidget->selectionMode(), QAbstractItemView::SingleSelection);
    }

    void chosen_folder_is_listed_in_groups()
    {
        QTemporaryDir dir;
        touch(dir.path(), {"x.JPG", "a.jpg", "B.jpg", "c.jpeg", "d.PNG", "e.png", "f.Jpg", "notes.txt"});
        MainWindow mw;
        QString caption;
        kepotest::answer_folder_chooser(dir.path(), &caption);
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(caption, QString("Select Directory"));
        QCOMPARE(get_path(), dir.path() + "/");
        QCOMPARE(entries(mw.ui_widget->listwidget),
                 (QStringList{"x.JPG", "B.jpg", "a.jpg", "c.jpeg", "d.PNG", "e.png"}));
        QCOMPARE(mw.ui_widget->styleSheet(), QString::fromLatin1(kListStyle));

        // Listing again gives the same list.
        kepotest::answer_folder_chooser(dir.path());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(entries(mw.ui_widget->listwidget),
                 (QStringList{"x.JPG", "B.jpg", "a.jpg", "c.jpeg", "d.PNG", "e.png"}));
    }

    void hidden_and_folder_entries_are_listed()
    {
        QTemporaryDir dir;
        touch(dir.path(), {".hidden.png"});
        QVERIFY(QDir(dir.path()).mkdir("album.jpg"));
        MainWindow mw;
        kepotest::answer_folder_chooser(dir.path());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(entries(mw.ui_widget->listwidget), (QStringList{"album.jpg", ".hidden.png"}));
    }

    void cancelling_the_chooser_changes_nothing()
    {
        QTemporaryDir dir;
        touch(dir.path(), {"a.jpg"});
        MainWindow mw;
        kepotest::answer_folder_chooser(dir.path());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        kepotest::answer_folder_chooser(QString());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(get_path(), dir.path() + "/");
        QCOMPARE(entries(mw.ui_widget->listwidget), QStringList{"a.jpg"});
    }

    void saved_images_list_the_collection()
    {
        kepotest::TempHome home;
        QVERIFY(QDir().mkdir(home.tempFolder()));
        touch(home.tempFolder(), {"saved.png", "other.txt"});
        QTemporaryDir dir;
        touch(dir.path(), {"a.jpg"});
        MainWindow mw;
        kepotest::answer_folder_chooser(dir.path());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        mw.temp_action->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(get_path(), home.tempFolder() + "/");
        QCOMPARE(entries(mw.ui_widget->listwidget), QStringList{"saved.png"});
    }

    void empty_folder_and_root()
    {
        QTemporaryDir dir;
        touch(dir.path(), {"readme.txt"});
        MainWindow mw;
        kepotest::answer_folder_chooser(dir.path());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(mw.ui_widget->listwidget->count(), 0);
        mw.set_images_dir(1);
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(get_path(), QString("/"));
    }

    // Every row is as the list shows it with its default settings: a long
    // name in full, the list scrolling sideways, each row as high as its own
    // name; also in a folder too large to be laid out in one go, once the
    // rest has followed, and wherever the longest name lies.
    void rows_as_by_default_data()
    {
        QTest::addColumn<int>("plain"); // short names besides the long ones
        QTest::newRow("small folder") << 4;
        QTest::newRow("large folder") << 3000;
    }
    void rows_as_by_default()
    {
        QFETCH(int, plain);
        QTemporaryDir dir;
        const QString longName = "A_" + QString(70, 'W') + ".JPG"; // the first row
        const QString longer = "x_" + QString(90, 'W') + ".jpeg";  // after every plain name
        QStringList names{longName, longer, QString::fromUtf8("\u65e5\u672c.jpg"),
                          QString::fromUtf8("\u05e9\u05dc.jpg"), "e.png"}; // a short last name
        for (int i = 0; i < plain; ++i)
            names << QString("IMG_%1.jpg").arg(i, 5, 10, QChar('0'));
        touch(dir.path(), names);

        MainWindow mw;
        mw.resize(400, 500);
        mw.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mw));
        path = dir.path() + "/";
        QVERIFY(kepotest::list_folder(*mw.ui_widget, path));
        QListWidget *list = mw.ui_widget->listwidget;
        QCOMPARE(list->count(), names.size());
        const int longerRow = list->count() - 2;
        QCOMPARE(list->item(longerRow)->text(), longer);

        // The same names in a list of default settings, with the same looks and size.
        QWidget holder;
        holder.setStyleSheet(QString::fromLatin1(kListStyle));
        auto *reference = new QListWidget(&holder);
        reference->setGeometry(list->geometry());
        holder.resize(mw.ui_widget->size());
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        reference->addItems(entries(list));
        reference->visualItemRect(reference->item(0)); // its layout, which would wait for the event loop
        QVERIFY(reference->horizontalScrollBar()->maximum() > 0);

        QTRY_COMPARE(list->horizontalScrollBar()->maximum(), reference->horizontalScrollBar()->maximum());
        QTRY_COMPARE(list->verticalScrollBar()->maximum(), reference->verticalScrollBar()->maximum());
        for (int r = 0; r < list->count(); ++r)
            QCOMPARE(list->visualItemRect(list->item(r)), reference->visualItemRect(reference->item(r)));
        const QFontMetrics fm(list->font());
        QVERIFY(list->visualItemRect(list->item(longerRow)).width() >= fm.horizontalAdvance(longer));

        // The first row shows the long name in full, not cut with "...".
        const QImage shown = list->viewport()->grab().toImage();
        const QImage expected = reference->viewport()->grab().toImage();
        QCOMPARE(shown, expected);

        // The last entry is one key away, also right after a large listing.
        QVERIFY(kepotest::list_folder(*mw.ui_widget, path));
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(list->currentRow(), list->count() - 1);
        QVERIFY(list->viewport()->rect().intersects(list->visualItemRect(list->currentItem())));
        mw.ui_widget->img_hide();
    }

    // A folder that cannot be read is reported; the list and the current
    // folder keep naming the same files.
    void unreadable_folder_keeps_list_and_path()
    {
        kepotest::TempHome home; // no KEPO_Temp in it
        QTemporaryDir dir;
        touch(dir.path(), {"a.jpg"});
        MainWindow mw;
        kepotest::answer_folder_chooser(dir.path());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        kepotest::BoxScript boxes;
        mw.temp_action->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("KEPO Message!"));
        QVERIFY(boxes.boxes[0].text.contains(home.tempFolder()));
        QCOMPARE(get_path(), dir.path() + "/");
        QCOMPARE(entries(mw.ui_widget->listwidget), QStringList{"a.jpg"});
    }

    // A folder on a medium slow to answer is read off the GUI thread: the
    // list keeps the old names and moves with the keys meanwhile, under a
    // wait cursor, and fills when the names are in.
    void slow_folder_keeps_the_window_live()
    {
        QTemporaryDir first, slow;
        touch(first.path(), {"a.jpg", "b.jpg", "c.jpg"});
        touch(slow.path(), {"x.png", "y.png"});
        ListingGate gate(slow.path() + "/");
        MainWindow mw(nullptr, gate.options());
        QVERIFY(kepotest::show_listing(mw, first.path() + "/"));
        QListWidget *list = mw.ui_widget->listwidget;
        list->setCurrentRow(0);

        QStringList during;
        int rowDuring = -1;
        bool waitCursor = false;
        when([&] { return gate.waiting(); },
             [&] {
                 during = entries(list);
                 QTest::keyClick(list, Qt::Key_Down);
                 rowDuring = list->currentRow();
                 waitCursor =
                     QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
                 gate.release();
             });
        path = slow.path() + "/";
        QVERIFY(kepotest::list_folder(*mw.ui_widget, slow.path() + "/"));
        QCOMPARE(during, (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
        QCOMPARE(rowDuring, 1);
        QVERIFY(waitCursor);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(entries(list), (QStringList{"x.png", "y.png"}));
    }

    // A slow folder's names come from the event loop, with no wait nested in
    // the listing: it returns at once, the list and the current folder as
    // they were under a wait cursor, and the names come in once read.
    void slow_listing_returns_at_once()
    {
        QTemporaryDir first, slow;
        touch(first.path(), {"a.jpg"});
        touch(slow.path(), {"x.png"});
        ListingGate gate(slow.path() + "/");
        MainWindow mw(nullptr, gate.options());
        QVERIFY(kepotest::show_listing(mw, first.path() + "/"));
        // A listing that waited for its names would return only once let go.
        QTimer letGo;
        letGo.setSingleShot(true);
        connect(&letGo, &QTimer::timeout, [&gate] { gate.release(); });
        letGo.start(20000);
        QVERIFY(mw.ui_widget->image_dir_select(slow.path() + "/"));
        QCOMPARE(entries(mw.ui_widget->listwidget), QStringList{"a.jpg"});
        QCOMPARE(get_path(), first.path() + "/");
        QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
        QTRY_VERIFY(gate.waiting());
        gate.release();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(entries(mw.ui_widget->listwidget), QStringList{"x.png"});
        QCOMPARE(get_path(), slow.path() + "/");
    }

    // A share that has stopped answering: its listing never returns, yet the
    // windows go on and another folder can be listed in its place.
    void stalled_share_does_not_hold_the_program()
    {
        QTemporaryDir share, other;
        touch(share.path(), {"s.jpg"});
        touch(other.path(), {"o.jpg"});
        kepotest::SlowFs fs(share.path(), {1, 0, 0});
        KEPO_REQUIRE_SLOWFS(fs);
        MainWindow mw;
        QVERIFY(kepotest::show_listing(mw, other.path() + "/"));
        mw.ui_widget->listwidget->setCurrentRow(0);
        QVERIFY(fs.stall(true));

        bool otherListed = false;
        when([] { return true; },
             [&] {
                 QVERIFY(fs.waitBlocked(1));
                 kepotest::answer_folder_chooser(other.path());
                 mw.images_dir->trigger();
                 otherListed = true;
             });
        path = fs.path() + "/";
        QVERIFY(mw.ui_widget->image_dir_select(fs.path() + "/"));
        QVERIFY(kepotest::wait_for_listing());
        QVERIFY(otherListed);
        QCOMPARE(get_path(), other.path() + "/");
        QCOMPARE(entries(mw.ui_widget->listwidget), QStringList{"o.jpg"});
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(fs.unmount()); // the held listing ends with an error, unwatched
    }

    // A new listing, or Reset, while one is under way takes its place: the
    // names of the first never reach the list, and the current folder is
    // the one listed last.
    void newer_listing_takes_over_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("another folder") << false;
        QTest::newRow("Reset") << true;
    }
    void newer_listing_takes_over()
    {
        QFETCH(bool, reset);
        QTemporaryDir first, slow, other;
        touch(first.path(), {"a.jpg"});
        touch(slow.path(), {"x.png"});
        touch(other.path(), {"o.jpg", "p.jpg"});
        ListingGate gate(slow.path() + "/");
        MainWindow mw(nullptr, gate.options());
        QVERIFY(kepotest::show_listing(mw, first.path() + "/"));
        mw.ui_widget->listwidget->setCurrentRow(0);

        bool newerListed = false;
        when([&] { return gate.waiting(); },
             [&] {
                 if (reset) {
                     mw.set_cancel();
                 } else {
                     kepotest::answer_folder_chooser(other.path());
                     mw.images_dir->trigger();
                 }
                 newerListed = true;
                 gate.release();
             });
        kepotest::answer_folder_chooser(slow.path());
        kepotest::BoxScript boxes;
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QVERIFY(newerListed);
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(get_path(), reset ? QString("/") : other.path() + "/");
        if (!reset)
            QCOMPARE(entries(mw.ui_widget->listwidget), (QStringList{"o.jpg", "p.jpg"}));
        QVERIFY(!entries(mw.ui_widget->listwidget).contains("x.png"));
        QVERIFY(!QApplication::overrideCursor());
    }

    // While a slow folder is listed, the old list's entries are still the
    // files of the folder they were listed from: a move previews, a rename
    // renames and a save copies the file the list shows, never the new
    // folder's file of the same name. The current folder is the list's own
    // until the new names are in.
    void old_list_acts_on_its_own_folder_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("move") << "move";
        QTest::newRow("rename") << "rename";
        QTest::newRow("save") << "save";
    }
    void old_list_acts_on_its_own_folder()
    {
        QFETCH(QString, command);
        name_folder = kepo::temp_folder_path();
        QDir(name_folder).removeRecursively();
        QVERIFY(QDir().mkpath(name_folder));
        QTemporaryDir first, slow;
        const QString shown = first.path() + "/", listed = slow.path() + "/";
        for (const QString &name : QStringList{"a.jpg", "b.jpg"}) {
            QVERIFY(kepotest::make_image(shown + name, 64, 48, "JPG"));
            QVERIFY(kepotest::make_image(listed + name, 80, 60, "JPG")); // other bytes
        }
        const QByteArray shownA = kepotest::read_file(shown + "a.jpg"), listedA = kepotest::read_file(listed + "a.jpg");
        ListingGate gate(listed);
        MainWindow mw(nullptr, gate.options());
        QVERIFY(kepotest::show_listing(mw, shown));
        QListWidget *list = mw.ui_widget->listwidget;
        kepotest::PreviewWatch previews;
        list->setCurrentRow(0);
        QTRY_COMPARE(previews.shown.value(previews.shown.size() - 1), shown + "a.jpg");

        kepotest::BoxScript boxes({QMessageBox::Yes});
        bool acted = false;
        // A failed check returns from it; the listing is let go all the same.
        const auto act = [&] {
            if (command == "move") {
                QTest::keyClick(list, Qt::Key_Down);
                QTRY_COMPARE(previews.shown.value(previews.shown.size() - 1), shown + "b.jpg");
            } else if (command == "rename") {
                // The new names are read while the dialog is open; they come in once it has closed.
                kepotest::on_next_modal([&gate](QWidget *w) {
                    gate.release();
                    if (auto *dialog = qobject_cast<QInputDialog *>(w)) {
                        dialog->setTextValue("renamed");
                        dialog->accept();
                    } else {
                        w->close();
                    }
                });
                mw.rename_action->trigger();
                QVERIFY(QFileInfo::exists(shown + "renamed.jpg"));
            } else {
                mw.esamina();
                QTRY_COMPARE(boxes.boxes.size(), 1);
                QTRY_COMPARE(kepotest::read_file(name_folder + "/a.jpg"), shownA);
            }
            QCOMPARE(get_path(), shown); // what the control window's "Vedi Directory" shows
            acted = true;
        };
        when([&] { return gate.waiting(); },
             [&] {
                 act();
                 gate.release();
             });
        kepotest::answer_folder_chooser(slow.path());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QVERIFY(acted);
        QCOMPARE(kepotest::read_file(listed + "a.jpg"), listedA);
        QVERIFY(!QFileInfo::exists(listed + "renamed.jpg"));
        QCOMPARE(boxes.boxes.size(), command == "save" ? 1 : 0);
        // The names that came in bring their folder; a rename meanwhile lists its own afresh instead.
        QCOMPARE(get_path(), command == "rename" ? shown : listed);
        QCOMPARE(entries(list),
                 command == "rename" ? (QStringList{"b.jpg", "renamed.jpg"}) : (QStringList{"a.jpg", "b.jpg"}));
        mw.ui_widget->img_hide();
    }

    // A folder that cannot be read, asked for while a slow one is listed,
    // takes the slow one's place and leaves the list and the current folder
    // as they were.
    void unreadable_folder_during_a_slow_listing()
    {
        kepotest::TempHome home; // no KEPO_Temp in it
        QTemporaryDir first, slow;
        touch(first.path(), {"a.jpg"});
        touch(slow.path(), {"x.png"});
        ListingGate gate(slow.path() + "/");
        MainWindow mw(nullptr, gate.options());
        QVERIFY(kepotest::show_listing(mw, first.path() + "/"));
        mw.ui_widget->listwidget->setCurrentRow(0);

        kepotest::BoxScript boxes;
        bool failed = false;
        when([&] { return gate.waiting(); },
             [&] {
                 mw.temp_img();
                 failed = true;
                 gate.release();
             });
        kepotest::answer_folder_chooser(slow.path());
        mw.images_dir->trigger();
        QVERIFY(kepotest::wait_for_listing());
        QVERIFY(failed);
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(boxes.boxes[0].text.contains(home.tempFolder()));
        QCOMPARE(get_path(), first.path() + "/");
        QCOMPARE(entries(mw.ui_widget->listwidget), QStringList{"a.jpg"});
    }
};

KEPO_TEST_MAIN(TestListing)
#include "test_listing.moc"
