// Examine and save: the question box, its answers and the copy into KEPO_Temp.
#include "files/TempFolder.h"
#include "imagelist/CollectionCopy.h"
#include "imagelist/CopyProgress.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"
#include "support/SlowFs.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"
#include "widgets/NoticeBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include <condition_variable>
#include <mutex>

// Drives the real list window through an examine: an entry is made current, esamina() opens the
// zoom viewer, a question box follows, and its answer decides whether the file is copied into
// name_folder. BoxScript supplies the answers and records each box, while DecodeGate holds back
// the full image so that a test can look at the states in between. init() empties the collection
// and opens a new window for each test, while the source images are made once and shared. Viewer,
// question and copy arrive through the event loop, so most checks wait for them instead of reading
// the state straight after the call.
class TestExamine : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Both end in "/", so a file name can be appended directly. Each holds an a.jpg, with
    // different images, which lets a test tell which of the two was copied.
    QString folder, second;
    std::unique_ptr<MainWindow> mw;
    // u and list are taken from the window in mw, so open_window sets all three together. After
    // mw.reset() they must not be used until the next window is open.
    ui *u = nullptr;
    QListWidget *list = nullptr;

    // path is declared outside this class and is set first, so that it and the list name the same
    // folder.
    void list_folder(const QString &f)
    {
        path = f;
        QVERIFY(kepotest::list_folder(*u, f));
    }
    // An unknown name gives -1, and setCurrentRow(-1) leaves the list without a current entry, so
    // a wrong name shows up as an examine that opens nothing.
    int row_of(const QString &name) const
    {
        const auto found = list->findItems(name, Qt::MatchExactly);
        return found.isEmpty() ? -1 : list->row(found.first());
    }
    // Hidden and system entries are included, so a leftover temporary copy or a broken link makes
    // the comparison fail too. Sorting by name gives the expected lists a fixed order.
    QStringList collection() const
    {
        return QDir(name_folder)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A fresh list window in place of the last, listing `folder`.
    void open_window(kepo::ListWindowOptions options)
    {
        // The new window is built before the assignment destroys the old one, so for a moment both
        // exist when a test calls this after init().
        mw = std::make_unique<MainWindow>(nullptr, std::move(options));
        u = mw->ui_widget;
        list = u->listwidget;
        mw->setGeometry(10, 10, 400, 500); // left of the image windows, as in the program
        mw->show();
        mw->activateWindow();
        // Keys and modal boxes depend on the active window, so the listing waits until the window
        // system has made this one active.
        QVERIFY(QTest::qWaitForWindowActive(mw.get()));
        list_folder(folder);
    }

private slots:
    // The images stay for the whole run, as dir belongs to the test object. The 900 x 600 a.jpg is
    // the one behind the expected viewer size of 918 x 640. The other two names carry characters
    // that mean something in rich text.
    void initTestCase()
    {
        folder = dir.path() + "/photos/";
        second = dir.path() + "/second/";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(second));
        QVERIFY(kepotest::make_image(folder + "a.jpg", 900, 600, "JPG"));
        QVERIFY(kepotest::make_image(folder + "<b>x.jpg", 300, 200, "JPG"));
        QVERIFY(kepotest::make_image(folder + "a&b.png", 200, 300, "PNG"));
        QVERIFY(kepotest::make_image(second + "a.jpg", 640, 480, "JPG"));
    }

    // The collection folder is deleted and made again because tests leave copies in it, put a
    // folder there or remove it altogether. It exists before the window opens.
    void init()
    {
        name_folder = kepo::temp_folder_path();
        QDir(name_folder).removeRecursively();
        QVERIFY(QDir().mkpath(name_folder));
        open_window({});
    }
    // Qt Test calls this after a failed test as well, so no window is carried into the next one.
    // Resetting again is harmless where the test has already done so.
    void cleanup() { mw.reset(); }

    void question_box()
    {
        // The script is set up before esamina() so that it is there when the box comes. Open is
        // the answer that leaves the zoom viewer on screen.
        kepotest::BoxScript boxes({QMessageBox::Open});
        list->setCurrentRow(row_of("a.jpg"));
        QTRY_VERIFY(u->view2); // shown once decoded
        mw->esamina();
        QVERIFY(!u->view2); // the preview is closed
        QVERIFY(u->view);
        QCOMPARE(u->view->fileName, folder + "a.jpg");
        // For the 900 x 600 image the viewer is 18 wider and 40 higher than the picture.
        QCOMPARE(u->view->size(), QSize(918, 640));
        QTRY_COMPARE(boxes.boxes.size(), 1); // once the viewer has been drawn
        const kepotest::BoxRecord &b = boxes.boxes[0];
        QCOMPARE(b.title, QString("KEPO Message!"));
        QCOMPARE(b.icon, QMessageBox::Warning);
        QCOMPARE(b.text, QString("vuoi salvare a.jpg nella Cartella Temporanea KEPO_Temp creata sul Desktop?<br>"
                                 "<p style='color:red;'>Open per accedere a Menu Vista</p>"));
        QCOMPARE(b.buttons, QMessageBox::Open | QMessageBox::No | QMessageBox::Yes);
        // Leaving the box with Escape counts as No, so nothing is saved without an explicit Yes.
        QCOMPARE(b.escape, QMessageBox::No);
        QVERIFY(b.moved);
        QCOMPARE(b.pos, QPoint(108, 684));
        QCOMPARE(b.styleSheet, QString("QLabel {color: rgb(100, 0, 0); font-family: Arial; font-size:18px;}"));
    }

    // The question comes once the window system has shown the viewer and
    // it has been drawn, in a pass of the event loop of its own.
    void question_after_the_viewer_is_drawn()
    {
        // Notes which objects have received a paint event. Installed on the application, it sees
        // the events of every widget, including those of a viewer that does not exist yet.
        struct Paints : QObject
        {
            QSet<QObject *> painted;
            bool eventFilter(QObject *o, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    painted << o;
                // Returning true would swallow the event and the widgets would not be drawn at
                // all.
                return false;
            }
        } paints;
        qApp->installEventFilter(&paints);
        bool exposed = false, labelDrawn = false, barDrawn = false;
        kepotest::BoxScript boxes({QMessageBox::Open});
        // The state is sampled at the moment the box comes up. Checked after the answer, the
        // viewer would have been drawn by then in any case.
        boxes.onBox = [&](QMessageBox &) {
            exposed = u->view && u->view->windowHandle() && u->view->windowHandle()->isExposed();
            labelDrawn = u->view && paints.painted.contains(u->view->imageLabel);
            barDrawn = u->view && paints.painted.contains(u->view->bar);
        };
        list->setCurrentRow(row_of("a.jpg"));
        QTRY_VERIFY(u->view2);
        mw->esamina();
        QVERIFY(u->view && u->view->isVisible());
        QVERIFY(boxes.boxes.isEmpty()); // not within the call that shows the viewer
        QTRY_COMPARE(boxes.boxes.size(), 1);
        qApp->removeEventFilter(&paints);
        QVERIFY(exposed);
        QVERIFY(labelDrawn);
        QVERIFY(barDrawn);
    }

    // With the entry's preview on screen, the zoom viewer opens from that
    // very preview: nothing is decoded for it, and it is there at once.
    void first_view_is_the_preview_on_screen()
    {
        kepotest::DecodeGate gate; // the full image waits
        kepotest::BoxScript boxes({QMessageBox::Open});
        list->setCurrentRow(row_of("a.jpg"));
        QTRY_VERIFY(u->view2);
        // Decodes still under way would change the counts, so they must be finished before the
        // numbers are noted.
        QVERIFY(u->previews.wait_idle());
        const QSize preview = u->view2->imageLabel->pixmap(Qt::ReturnByValue).size();
        // A copy, not a reference, so the later comparisons are made against the numbers from
        // before the examine.
        const kepo::PreviewCache::Counts before = u->previews.counts;
        mw->esamina();
        QVERIFY(u->view && u->view->isVisible());
        QVERIFY(!u->view2);
        QCOMPARE(u->view->size(), QSize(918, 640));
        // The viewer already has the size for the full image, while its label still holds the
        // smaller pixmap taken over from the preview.
        QCOMPARE(u->view->imageLabel->pixmap(Qt::ReturnByValue).size(), preview);
        // One more hit and no new start: the examine was served from the cache.
        QCOMPARE(u->previews.counts.hits, before.hits + 1);
        QCOMPARE(u->previews.counts.started, before.started);
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QVERIFY(u->previews.wait_idle());
        // Asked again once the pipeline is idle, because a decode started late would not have
        // shown in the first comparison.
        QCOMPARE(u->previews.counts.started, before.started);
    }

    // Without a preview ready, the first view is decoded on the pipeline
    // while the program goes on: the preview on screen stays until the zoom
    // viewer takes its place, then the question is asked.
    void first_view_decoded_off_the_gui_thread()
    {
        kepotest::DecodeGate gate;
        kepotest::BoxScript boxes({QMessageBox::Open});
        bool viewerFirst = false;
        boxes.onBox = [&](QMessageBox &) {
            viewerFirst = u->view && u->view->isVisible() && !u->view2 && u->view->size() == QSize(918, 640)
                          && !u->view->imageLabel->pixmap(Qt::ReturnByValue).isNull();
        };
        // Another entry is previewed first, so that a viewer is on screen while a.jpg has nothing
        // ready.
        list->setCurrentRow(row_of("a&b.png"));
        QTRY_VERIFY(u->view2);
        QVERIFY(u->previews.wait_idle());
        // A QPointer turns null when its object is destroyed. This tells a preview that was kept
        // from one that was closed or replaced.
        QPointer<QImageViewer2> preview = u->view2.get();
        // Empties the cache only; the viewer on screen keeps its own pixmap.
        u->previews.clear(); // nothing ready
        const kepo::PreviewCache::Counts before = u->previews.counts;
        list->setCurrentRow(row_of("a.jpg"));
        u->esamina();
        QVERIFY(!u->view);
        QVERIFY(boxes.boxes.isEmpty());
        // The move and the examine account for two requests that find nothing ready. Whether the
        // second starts a decode or joins the running one depends on timing, so the sum of both
        // counters is compared.
        QCOMPARE(u->previews.counts.fresh + u->previews.counts.waited, before.fresh + before.waited + 2);
        QCOMPARE(u->view2.get(), preview.data());
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QVERIFY(viewerFirst);
        QVERIFY(preview.isNull());
        QCOMPARE(u->view->fileName, folder + "a.jpg");
        QVERIFY(boxes.boxes[0].text.startsWith("vuoi salvare a.jpg nella"));
    }

    // An examine whose first view has not come yet gives way to a move, a
    // listing or Reset; it waits for a modal box that opens meanwhile.
    void examine_waiting_for_its_first_view_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("asked");
        QTest::newRow("move") << "move" << false;
        QTest::newRow("listing") << "relist" << false;
        QTest::newRow("reset") << "img_hide" << false;
        QTest::newRow("modal box") << "box" << true;
    }
    // The examine is left waiting by calling esamina() straight after the move, before the event
    // loop can deliver the preview. Then one of four things happens, and the test looks twice:
    // once the decode is done, and again after the other box is closed.
    void examine_waiting_for_its_first_view()
    {
        QFETCH(QString, then);
        QFETCH(bool, asked);
        kepotest::DecodeGate gate;
        kepotest::BoxScript boxes({QMessageBox::Open});
        list->setCurrentRow(row_of("a.jpg"));
        u->esamina();
        QVERIFY(boxes.boxes.isEmpty());
        // Shown only in the "box" case, and with show() instead of exec(), so the test keeps
        // control. It does not pass through the script and so is not counted in boxes.
        QMessageBox other(QMessageBox::Warning, "KEPO Message!", "?", QMessageBox::No);
        if (then == "move") {
            list->setCurrentRow(row_of("a&b.png"));
        } else if (then == "relist") {
            list_folder(second);
        } else if (then == "img_hide") {
            u->img_hide();
        } else {
            other.setWindowModality(Qt::ApplicationModal);
            other.show();
            QTRY_COMPARE(QApplication::activeModalWidget(), &other);
        }
        // The image is decoded and its delivery processed, so a viewer or question that wrongly
        // ignored the change would have appeared by now.
        QVERIFY(u->previews.wait_idle());
        QApplication::processEvents();
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(!u->view);
        // Closing a box that was not shown does nothing, so the other three cases can pass through
        // here.
        other.close();
        if (asked) {
            QApplication::processEvents(); // the box's closing shows the viewer, no poll
            QVERIFY(u->view && u->view->isVisible());
            QTRY_COMPARE(boxes.boxes.size(), 1);
            QVERIFY(u->view && u->view->isVisible());
            QCOMPARE(u->view->fileName, folder + "a.jpg");
        } else {
            // A second round of waiting catches an examine that had merely been put off.
            QVERIFY(u->previews.wait_idle());
            QApplication::processEvents();
            QVERIFY(boxes.boxes.isEmpty());
            QVERIFY(!u->view);
        }
        if (then == "move")
            QTRY_VERIFY(u->view2 && u->view2->fileName == folder + "a&b.png");
    }

    // Yes alone copies, and Open alone keeps the zoom viewer visible. No and Escape do neither,
    // and must behave alike.
    void answers_data()
    {
        QTest::addColumn<int>("answer"); // 0: Escape
        QTest::addColumn<bool>("copied");
        QTest::addColumn<bool>("zoomVisible");
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true << false;
        QTest::newRow("No") << int(QMessageBox::No) << false << false;
        QTest::newRow("Open") << int(QMessageBox::Open) << false << true;
        QTest::newRow("Escape") << 0 << false << false;
    }
    void answers()
    {
        QFETCH(int, answer);
        QFETCH(bool, copied);
        QFETCH(bool, zoomVisible);
        QVector<QMessageBox::StandardButton> answers;
        // For Escape the value is 0 and the script gets no answer at all.
        if (answer)
            answers.push_back(QMessageBox::StandardButton(answer));
        kepotest::BoxScript boxes(answers);
        list->setCurrentRow(row_of("a.jpg"));
        u->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QVERIFY(u->view); // a hidden viewer stays held
        QCOMPARE(u->view->isVisible(), zoomVisible);
        QCOMPARE(QFileInfo::exists(name_folder + "/a.jpg"), copied);
        if (copied)
            QCOMPARE(kepotest::read_file(name_folder + "/a.jpg"), kepotest::read_file(folder + "a.jpg"));
        // The whole folder is compared, so a temporary file left beside the copy would fail the
        // test, as would any entry after No, Open or Escape.
        QCOMPARE(collection(), copied ? QStringList{"a.jpg"} : QStringList{});
        QCOMPARE(boxes.boxes.size(), 1); // no further notice
        // The next preview destroys it.
        QPointer<QImageViewer1> zoom = u->view.get();
        list->setCurrentRow(row_of("a&b.png"));
        QVERIFY(zoom.isNull());
    }

    // The question is answered before the full image is decoded; it still
    // arrives, in the viewer as the answer left it.
    void answers_while_full_decode_runs_data() { answers_data(); }
    void answers_while_full_decode_runs()
    {
        QFETCH(int, answer);
        QFETCH(bool, copied);
        QFETCH(bool, zoomVisible);
        QVector<QMessageBox::StandardButton> answers;
        if (answer)
            answers.push_back(QMessageBox::StandardButton(answer));
        kepotest::DecodeGate gate;
        kepotest::BoxScript boxes(answers);
        // Each flag starts with the value that fails the test, so a box that did not run the
        // callback cannot pass unnoticed.
        bool shownWhileAsked = false, fullWhileAsked = true;
        boxes.onBox = [&](QMessageBox &) {
            shownWhileAsked = u->view && u->view->isVisible() && u->view->size() == QSize(918, 640);
            fullWhileAsked = u->view && u->view->has_full_image();
        };
        list->setCurrentRow(row_of("a.jpg"));
        u->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QVERIFY(shownWhileAsked);
        QVERIFY(!fullWhileAsked);
        QVERIFY(u->view);
        // The gate is still closed, so the answer has been carried out, copy included, without the
        // full image.
        QVERIFY(!u->view->has_full_image());
        QCOMPARE(u->view->isVisible(), zoomVisible);
        QCOMPARE(collection(), copied ? QStringList{"a.jpg"} : QStringList{});
        if (copied)
            QCOMPARE(kepotest::read_file(name_folder + "/a.jpg"), kepotest::read_file(folder + "a.jpg"));

        // Two steps: the gate lets the decode go on, then deliver() brings its result to the
        // viewer.
        gate.release();
        kepotest::DecodeGate::deliver();
        QVERIFY(u->view->has_full_image());
        QCOMPARE(u->view->isVisible(), zoomVisible); // a hidden viewer is not shown again
        QCOMPARE(u->view->size(), QSize(918, 640));
        // The label now has the full 900 x 600, while the viewer around it keeps the 918 x 640 it
        // opened with.
        QCOMPARE(u->view->imageLabel->size(), QSize(900, 600));
        QCOMPARE(boxes.boxes.size(), 1);
    }

    // The box's own event loop delivers the full image while it waits.
    void question_box_loop_delivers_the_full_image()
    {
        kepotest::DecodeGate gate;
        bool asked = false, arrivedWhileAsked = false;
        // A runner of its own takes the place of BoxScript, because the box must really run
        // exec(): its event loop is what has to bring the image in.
        kepo::set_box_runner([&](QMessageBox &box) {
            asked = true;
            // A zero timer fires only when an event loop runs, so the gate opens from within
            // exec() and not before the box is up.
            QTimer::singleShot(0, &box, [&] { gate.release(); });
            // Owned by the box, so the polling ends with it and cannot touch it later.
            auto *poll = new QTimer(&box);
            QObject::connect(poll, &QTimer::timeout, &box, [&] {
                if (u->view && u->view->has_full_image()) {
                    arrivedWhileAsked = box.isVisible();
                    box.button(QMessageBox::Open)->click();
                }
            });
            poll->start(5);
            // If the image does not arrive, the box is answered after 20 seconds.
            // arrivedWhileAsked is then still false and the test fails instead of hanging.
            QTimer::singleShot(20000, &box, [&box] { box.button(QMessageBox::No)->click(); });
            return QMessageBox::StandardButton(box.exec());
        });
        list->setCurrentRow(row_of("a.jpg"));
        u->esamina();
        // The box's loop runs nested inside this wait, so asked is first seen here when the box
        // has already been answered.
        QTRY_VERIFY(asked);
        // The runner refers to local variables and must be gone before the test returns.
        kepo::set_box_runner({});
        QVERIFY(arrivedWhileAsked);
        QVERIFY(u->view->isVisible()); // answered Open
        QCOMPARE(u->view->imageLabel->pixmap(Qt::ReturnByValue).size(), QSize(900, 600));
    }

    // The next preview destroys the viewer before its full image is decoded.
    void viewer_gone_before_the_full_image()
    {
        kepotest::DecodeGate gate;
        kepotest::BoxScript boxes({QMessageBox::Open});
        list->setCurrentRow(row_of("a.jpg"));
        u->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QPointer<QImageViewer1> zoom = u->view.get();
        list->setCurrentRow(row_of("a&b.png"));
        // The viewer is destroyed while its decode is still held back, so the result will arrive
        // with no viewer to take it.
        QVERIFY(zoom.isNull());
        gate.release();
        kepotest::DecodeGate::deliver();
        // The late image must be dropped: it may neither bring the viewer back nor disturb the
        // preview that replaced it.
        QVERIFY(!u->view);
        QVERIFY(u->view2);
        QCOMPARE(u->view2->fileName, folder + "a&b.png");
    }

    void double_click_asks_once()
    {
        list_folder(folder); // listing again must not connect twice
        kepotest::BoxScript boxes({QMessageBox::No});
        // The rectangle is in viewport coordinates, which is why the clicks go to the viewport and
        // not to the list itself.
        const QRect r = list->visualItemRect(list->item(row_of("a.jpg")));
        // The first click previews; the second, a double click, examines.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTRY_VERIFY(u->view2); // shown once decoded
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        QTRY_COMPARE(boxes.boxes.size(), 1);
        // A second connection would ask a second question a little later, so everything pending is
        // let through before the boxes are counted again.
        QVERIFY(u->previews.wait_idle());
        QApplication::processEvents();
        QCOMPARE(boxes.boxes.size(), 1);
        QVERIFY(u->view);
        QVERIFY(!u->view2);
    }

    void no_current_entry_opens_nothing()
    {
        kepotest::BoxScript boxes;
        // Listing a folder selects nothing, which is the state this test needs. Both ways into the
        // examine are then tried.
        QVERIFY(!list->currentItem());
        mw->esamina();
        u->esamina();
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(!u->view);
    }

    // The question is rich text, so an unescaped "<b>x.jpg" would lose its first characters to a
    // bold tag. The expected text has the escaped form.
    void names_are_shown_as_named_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup") << "<b>x.jpg"
                                << "&lt;b&gt;x.jpg";
        QTest::newRow("ampersand") << "a&b.png"
                                   << "a&amp;b.png";
    }
    void names_are_shown_as_named()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        kepotest::BoxScript boxes({QMessageBox::Yes});
        list->setCurrentRow(row_of(name));
        mw->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QVERIFY(boxes.boxes[0].text.startsWith("vuoi salvare " + shown + " nella"));
        // Escaping is for display alone: the copy on disk has the name exactly as the source has
        // it.
        QCOMPARE(kepotest::read_file(name_folder + "/" + name), kepotest::read_file(folder + name));
    }

    void same_name_twice_keeps_the_last()
    {
        kepotest::BoxScript boxes({QMessageBox::Yes, QMessageBox::Yes, QMessageBox::Yes});
        list->setCurrentRow(row_of("a.jpg"));
        mw->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 1);
        mw->esamina();
        // Saving the same file again brings one more question and no notice, so the total is two
        // and not three.
        QTRY_COMPARE(boxes.boxes.size(), 2);
        // From here a.jpg is the 640 x 480 image, and saving it replaces the 900 x 600 one under
        // the same name.
        list_folder(second);
        list->setCurrentRow(row_of("a.jpg"));
        mw->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 3);
        QCOMPARE(collection(), QStringList{"a.jpg"});
        QCOMPARE(kepotest::read_file(name_folder + "/a.jpg"), kepotest::read_file(second + "a.jpg"));
    }

    void saving_from_the_collection_itself()
    {
        // Put there directly, so that no box is spent on saving it first.
        QVERIFY(QFile::copy(folder + "a.jpg", name_folder + "/a.jpg"));
        // Kept for comparison because copying a file onto itself can empty it.
        const QByteArray before = kepotest::read_file(name_folder + "/a.jpg");
        // The listing of the collection arrives later, so path and the rows are read after the
        // wait.
        mw->temp_img();
        QVERIFY(kepotest::wait_for_listing());
        QCOMPARE(path, name_folder + "/");
        kepotest::BoxScript boxes({QMessageBox::Yes});
        list->setCurrentRow(row_of("a.jpg"));
        mw->esamina();
        // The second box is a notice and not a question, which is why the script needs just one
        // answer.
        QTRY_COMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[1].icon, QMessageBox::Information);
        QVERIFY(boxes.boxes[1].text.contains("a.jpg"));
        QVERIFY(boxes.boxes[1].text.contains(QString::fromUtf8("è già nella")));
        QCOMPARE(kepotest::read_file(name_folder + "/a.jpg"), before);
        QCOMPARE(collection(), QStringList{"a.jpg"});
        QVERIFY(!u->view->isVisible());
    }

    void collection_folder_gone()
    {
        // Removed after the window is open and listed, so the loss comes to light only when the
        // copy is made.
        QVERIFY(QDir(name_folder).removeRecursively());
        kepotest::BoxScript boxes({QMessageBox::Yes});
        list->setCurrentRow(row_of("a.jpg"));
        mw->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[1].icon, QMessageBox::Warning);
        QVERIFY(boxes.boxes[1].text.contains("a.jpg"));
        QVERIFY(boxes.boxes[1].text.contains(QString::fromUtf8("non esiste più")));
        QVERIFY(!QFileInfo::exists(name_folder)); // not made again behind the user's back
        QVERIFY(!u->view->isVisible());
    }

    // A copy from a medium slow to answer runs off the GUI thread: the
    // windows go on (timers, painting), the zoom viewer stays until the copy
    // is done, and after half a second a bar names the file; then the viewer
    // is hidden and the bar goes.
    void slow_copy_shows_the_bar_and_keeps_the_windows_live()
    {
        // Shared between the GUI thread and the thread that copies, with both flags under the
        // mutex. Once released is true it stays so, and release() can be called more than once.
        struct Gate
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool started = false, released = false;
        };
        auto gate = std::make_shared<Gate>();
        kepo::ListWindowOptions options;
        // Stands in for the copy step: it reports that it has begun, waits to be released and then
        // makes the real copy with the same arguments. The lambda holds its own share of the gate,
        // so the gate lives as long as the copy needs it.
        options.copy = [gate](const QByteArray &from, const QByteArray &to, std::atomic<qint64> *copied,
                              std::atomic<bool> *stop) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->started = true;
            // Waiting gives up the mutex, so the timer on the GUI thread can call started() and
            // release() meanwhile. The condition covers a release that came first.
            gate->changed.wait(lock, [&] { return gate->released; });
            // Unlocked before the real copy, which could otherwise block the GUI thread in
            // started() for as long as it runs.
            lock.unlock();
            return kepo::copy_replacing(from, to, copied, stop);
        };
        // Replaces the window from init(), whose copy step is the normal one.
        open_window(options);
        const auto started = [gate] {
            std::lock_guard<std::mutex> lock(gate->mutex);
            return gate->started;
        };
        const auto release = [gate] {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->released = true;
            gate->changed.notify_all();
        };

        int ticksDuringCopy = 0;
        bool viewerShownDuringCopy = false;
        QString barText;
        QTimer watch;
        watch.setInterval(10);
        // Runs on the GUI thread. Ticks count only from the start of the copy, so more than one of
        // them shows that the event loop went on during it.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!started())
                return;
            ++ticksDuringCopy;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *bar = qobject_cast<CopyProgress *>(w);
                // Only the first sighting counts. The viewer's state is noted there, before the
                // release lets the copy finish and the viewer be hidden.
                if (bar && bar->isVisible() && barText.isEmpty()) {
                    barText = bar->label->text();
                    viewerShownDuringCopy = u->view && u->view->isVisible();
                    // The copy is held until the bar has been seen, so the test does not depend on
                    // how fast the disk is.
                    release();
                }
            }
        });
        watch.start();

        kepotest::BoxScript boxes({QMessageBox::Yes});
        list->setCurrentRow(row_of("a.jpg"));
        mw->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QTRY_VERIFY(!barText.isEmpty());
        release();
        QVERIFY(barText.contains("a.jpg"));
        QVERIFY(viewerShownDuringCopy);
        QVERIFY(ticksDuringCopy > 1);
        QTRY_VERIFY(u->view && !u->view->isVisible());
        // topLevelWidgets() also lists hidden windows, so the bar must have been destroyed and not
        // merely hidden.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<CopyProgress *>(w));
        QCOMPARE(kepotest::read_file(name_folder + "/a.jpg"), kepotest::read_file(folder + "a.jpg"));
        QCOMPARE(boxes.boxes.size(), 1);
    }

    // The same from a real share, slow to read: the copy is read off the GUI
    // thread, which makes no call on the share meanwhile.
    void copy_from_a_slow_share()
    {
        QTemporaryDir share;
        QVERIFY(kepotest::make_image(share.path() + "/big.png", 1000, 700, "PNG"));
        // The size of a PNG depends on its encoder, so it is measured before it is handed to
        // SlowFs.
        const qint64 size = QFileInfo(share.path() + "/big.png").size();
        kepotest::SlowFs fs(share.path(), {2, double(size), 0});
        KEPO_REQUIRE_SLOWFS(fs);
        list_folder(fs.path() + "/");

        bool barShown = false, viewerShownWithBar = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                // With barShown set, later ticks leave the first sample alone; the viewer is
                // hidden at the end and would overwrite it with false.
                if (qobject_cast<CopyProgress *>(w) && w->isVisible() && !barShown) {
                    barShown = true;
                    viewerShownWithBar = u->view && u->view->isVisible();
                }
            }
        });
        watch.start();
        kepotest::BoxScript boxes({QMessageBox::Yes});
        // The listing and the preview have already used the share. Resetting the counts as the
        // question appears leaves the calls made from then on.
        boxes.onBox = [&](QMessageBox &) { QVERIFY(fs.reset()); };
        list->setCurrentRow(row_of("big.png"));
        mw->esamina();
        // A hidden viewer marks the end of the copy, and a single box means no failure was
        // reported. The longer limit allows for the slow reads.
        QTRY_VERIFY_WITH_TIMEOUT(u->view && boxes.boxes.size() == 1 && !u->view->isVisible(), 30000);
        QVERIFY(barShown);
        QVERIFY(viewerShownWithBar);
        // The original is read from the folder behind the slow file system, which avoids its
        // delays.
        QCOMPARE(kepotest::read_file(name_folder + "/big.png"), kepotest::read_file(share.path() + "/big.png"));
        const kepotest::SlowFs::Stats stats = fs.stats();
        QVERIFY(stats.ok);
        // thread_id() is taken here, on the GUI thread. A thread without an entry gives a default
        // value with no calls, so 0 covers that case too.
        QCOMPARE(stats.callers.value(kepotest::SlowFs::thread_id()).calls, 0);
    }

    // A share that stops answering during a copy: "Interrompi" on the bar
    // ends the wait at once (the list takes keys again) while the read still
    // hangs, the target stays as it was, and once the read returns nothing of
    // the copy is left, in KEPO_Temp or open on the share.
    void copy_stopped_from_the_bar_data()
    {
        QTest::addColumn<bool>("earlier");
        QTest::newRow("over an earlier copy") << true;
        QTest::newRow("no earlier copy") << false;
    }
    // The order matters: the preview is read, the share made to hang, the copy started and
    // stopped. Everything visible is checked while the read is still stuck. After that the share
    // is released and the leftovers are checked.
    void copy_stopped_from_the_bar()
    {
        QFETCH(bool, earlier);
        QTemporaryDir share;
        QVERIFY(kepotest::make_image(share.path() + "/big.png", 1000, 700, "PNG"));
        QVERIFY(kepotest::make_image(share.path() + "/c.png", 300, 200, "PNG"));
        if (earlier)
            QVERIFY(kepotest::write_file(name_folder + "/big.png", "earlier copy"));
        // What the collection must hold at the end: the earlier file if there was one, and
        // otherwise nothing.
        const QStringList kept = earlier ? QStringList{"big.png"} : QStringList{};
        kepotest::SlowFs fs(share.path());
        KEPO_REQUIRE_SLOWFS(fs);
        list_folder(fs.path() + "/");
        list->setCurrentRow(row_of("big.png"));
        QTRY_VERIFY(u->view2);     // read before the share stops answering
        kepotest::DecodeGate gate; // the zoom viewer's full image is not read meanwhile
        const auto releaseOnFailure = qScopeGuard([&] { fs.release(); }); // before the gate waits for its decode
        QVERIFY(fs.hang("big.png"));

        bool clicked = false, modal = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *bar = qobject_cast<CopyProgress *>(w);
                // Once clicked is set, further ticks pass over the bar, so the button is pressed a
                // single time.
                if (!bar || !bar->isVisible() || clicked)
                    continue;
                for (QPushButton *b : bar->findChildren<QPushButton *>()) {
                    if (b->text() == "Interrompi" && b->isVisible()) {
                        clicked = true;
                        // Noted before the click, which takes the bar away.
                        modal = QApplication::activeModalWidget() == bar;
                        QTest::mouseClick(b, Qt::LeftButton);
                    }
                }
            }
        });
        watch.start();
        // With no way to stop it, the copy is let go in the end: the test fails, not hangs.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        connect(&giveUp, &QTimer::timeout, this, [&] { fs.release(); });
        // Ten seconds is less than the fifteen of the wait below, so the read is let go while that
        // wait still runs.
        giveUp.start(10000);
        kepotest::BoxScript boxes({QMessageBox::Yes});
        mw->esamina();
        QTRY_VERIFY_WITH_TIMEOUT(boxes.boxes.size() == 2, 15000);
        watch.stop();
        QVERIFY(clicked);
        QVERIFY(modal);
        // Shows that the wait ended through the button and not because the read came back.
        QCOMPARE(fs.stats().blocked, 1); // the read still hangs
        QCOMPARE(boxes.boxes[1].icon, QMessageBox::Warning);
        QCOMPARE(boxes.boxes[1].text,
                 QString("Impossibile salvare big.png nella Cartella Temporanea KEPO_Temp<br>copia interrotta"));
        QVERIFY(u->view && !u->view->isVisible());
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<CopyProgress *>(w));
        QVERIFY(!QApplication::activeModalWidget());
        if (earlier)
            QCOMPARE(kepotest::read_file(name_folder + "/big.png"), QByteArray("earlier copy"));
        else
            QVERIFY(!QFileInfo::exists(name_folder + "/big.png"));
        // The entries are big.png and c.png, so one step down reaches c.png, provided no modal
        // window still keeps keys from the list.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), row_of("c.png"));

        QVERIFY(fs.release());
        // Waited for, since the copying thread can clean up only after its read returns. Hidden
        // names are listed too, so its temporary file would be seen.
        QTRY_COMPARE(collection(), kept); // its temporary copy removed
        QTRY_VERIFY(kepotest::descriptors_under(fs.path()).isEmpty());
        if (earlier)
            QCOMPARE(kepotest::read_file(name_folder + "/big.png"), QByteArray("earlier copy"));
        // Opened after the share answers again, because the full image held back here is read from
        // that share.
        gate.release();
        kepotest::DecodeGate::deliver();
        kepotest::wait_reading_stage_idle();
        // An open file or folder would keep the share busy and make the unmount below fail.
        mw.reset(); // nothing of the listing left on the share
        KEPO_VERIFY_NO_DESCRIPTOR_UNDER(fs.path());
        QVERIFY(fs.unmount());
    }

    void failed_copy_is_reported()
    {
        // A regular file cannot take the place of a folder, so the copy is bound to fail whatever
        // rights the user has.
        QVERIFY(QDir().mkdir(name_folder + "/a.jpg")); // the name is taken by a folder
        kepotest::BoxScript boxes({QMessageBox::Yes});
        list->setCurrentRow(row_of("a.jpg"));
        mw->esamina();
        QTRY_COMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[1].icon, QMessageBox::Warning);
        QVERIFY(boxes.boxes[1].text.startsWith("Impossibile salvare a.jpg"));
        QCOMPARE(collection(), QStringList{"a.jpg"});
        // The failed save must leave the folder as it was, with nothing else beside it.
        QVERIFY(QFileInfo(name_folder + "/a.jpg").isDir());
    }
};

KEPO_TEST_MAIN(TestExamine)
#include "test_examine.moc"
