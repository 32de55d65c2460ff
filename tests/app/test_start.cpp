// The start of a run: the question, the collection folder, the first window.
#include "app/Start.h"
#include "control/Example.h"
#include "files/TempFolder.h"
#include "support/KepoTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyle>

// Runs the whole start through the Init constructor and checks what it leaves behind: the exit
// statuses, the message boxes, the folder on disk, name_folder and the first window in
// init.inizio.example. The tests first prepare a temporary home, then put the exit recorder and
// the scripted box answers in place, and construct Init last, because the start happens inside
// that constructor. Refusing ends with status 0 and a folder problem with status 1; in both cases
// name_folder stays empty and no window exists. On success no exit is recorded and name_folder
// holds the folder's path.
class TestStart : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row. name_folder outlives an
    // Init, so a path left by an earlier row would break the isEmpty checks.
    void init() { name_folder.clear(); }

    void declining_ends_with_zero_and_creates_nothing_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("No") << false;
        QTest::newRow("Escape or close") << true;
    }
    void declining_ends_with_zero_and_creates_nothing()
    {
        QFETCH(bool, escape);
        kepotest::TempHome home;
        kepotest::ExitRecorder exits;
        // The Escape row scripts no answer at all, so the result has to come from the box's escape
        // button, which is checked below to be No.
        kepotest::BoxScript boxes(escape ? QVector<QMessageBox::StandardButton>{}
                                         : QVector<QMessageBox::StandardButton>{QMessageBox::No});
        Init init;
        QCOMPARE(exits.statuses, QVector<int>{0});
        // Just the question appears: after a refusal no folder notice may follow.
        QCOMPARE(boxes.boxes.size(), 1);
        const auto &q = boxes.boxes[0];
        QCOMPARE(q.title, QString("KEPO Message!"));
        QCOMPARE(q.icon, QMessageBox::Warning);
        QCOMPARE(q.buttons, QMessageBox::No | QMessageBox::Ok);
        QCOMPARE(q.escape, QMessageBox::No);
        QVERIFY(!q.moved);
        QVERIFY(q.text.startsWith("<center><p style='color:red;'>ATTENZIONE!!</p></center>All'inizio della "
                                  "sessione verrà creata sul Desktop la cartella temporanea"));
        QVERIFY(q.text.endsWith("<p style='color:red;'>Vuoi iniziare?</p>"));
        QVERIFY(!QFileInfo::exists(home.tempFolder()));
        QVERIFY(!init.inizio.example);
        QVERIFY(name_folder.isEmpty());
    }

    void new_folder_is_created_empty()
    {
        kepotest::TempHome home;
        kepotest::ExitRecorder exits;
        kepotest::BoxScript boxes({QMessageBox::Ok});
        Init init;
        QVERIFY(exits.statuses.isEmpty());
        QVERIFY(QFileInfo(home.tempFolder()).isDir());
        // Hidden makes dot files count as content, and NoDotAndDotDot keeps the two standard
        // entries from making every folder look full.
        QVERIFY(QDir(home.tempFolder()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QCOMPARE(name_folder, home.tempFolder());
        QCOMPARE(boxes.boxes.size(), 1); // no "Esistente" box
        QCOMPARE(QApplication::style()->objectName(), QString("fusion"));
    }

    void existing_folder_is_kept_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("Ok") << QMessageBox::Ok;
        QTest::newRow("closed") << QMessageBox::NoButton; // answered as Escape: its only button
    }
    void existing_folder_is_kept()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        kepotest::TempHome home;
        // mkdir creates a single level, so this also fails if the Desktop itself is missing.
        QVERIFY(QDir().mkdir(home.tempFolder()));
        QVERIFY(kepotest::write_file(home.tempFolder() + "/saved.jpg", "old"));
        kepotest::ExitRecorder exits;
        QVector<QMessageBox::StandardButton> answers{QMessageBox::Ok};
        // The first Ok accepts the start question. The "Ok" row therefore scripts {Ok, Ok}, while
        // "closed" scripts {Ok} and leaves the second box without an answer. Both rows must go on
        // to the window.
        if (answer != QMessageBox::NoButton)
            answers.push_back(answer);
        kepotest::BoxScript boxes(answers);
        Init init;
        QVERIFY(exits.statuses.isEmpty());
        QCOMPARE(boxes.boxes.size(), 2);
        const auto &b = boxes.boxes[1];
        QCOMPARE(b.text, QString("<center><p style='color:red;'>Cartella KEPO_Temp Esistente</p></center>le "
                                 "immagini scelte verranno aggiunte a quelle eventualmente presenti"));
        QCOMPARE(b.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(b.icon, QMessageBox::Warning);
        QVERIFY(!b.moved);
        // The earlier content must survive unchanged, since new pictures are added to a folder
        // that is already there.
        QCOMPARE(kepotest::read_file(home.tempFolder() + "/saved.jpg"), QByteArray("old"));
        QCOMPARE(name_folder, home.tempFolder());
        QVERIFY(init.inizio.example);
        QVERIFY(init.inizio.example->isVisible());
        QCOMPARE(init.inizio.example->geometry(), QRect(50, 100, 380, 480));
    }

    // The folder cannot be had: the user is told why and the run ends with 1.
    void folder_problems_end_with_one_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no Desktop") << "nodesktop"
                                    << "non esiste";
        QTest::newRow("plain file") << "file"
                                    << "non è una cartella";
        QTest::newRow("dangling link") << "dangling"
                                       << "non è una cartella";
        QTest::newRow("cannot create") << "readonly"
                                       << "non può essere creata";
    }
    void folder_problems_end_with_one()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        // Two setups need a home without a Desktop: "nodesktop" tests that very state, and
        // "readonly" needs the path free, as QFile::link does not replace an existing entry.
        kepotest::TempHome home(setup != "nodesktop" && setup != "readonly");
        if (setup == "file")
            QVERIFY(kepotest::write_file(home.tempFolder(), "plain"));
        // Qt's exists() answers false for a link whose target is missing, yet the name is taken
        // and no folder can be made there. The expected reason is therefore the one for a plain
        // file.
        if (setup == "dangling")
            QVERIFY(QFile::link(home.home() + "/nowhere", home.tempFolder()));
        // /proc/self leads to a real directory, so the Desktop itself looks usable and the failure
        // comes from creating the folder in it.
        if (setup == "readonly") // a Desktop where nobody, root included, can make a folder
            QVERIFY(QFile::link("/proc/self", home.desktop()));
        kepotest::ExitRecorder exits;
        kepotest::BoxScript boxes({QMessageBox::Ok});
        Init init;
        QCOMPARE(exits.statuses, QVector<int>{1});
        QCOMPARE(boxes.boxes.size(), 2);
        QVERIFY2(boxes.boxes[1].text.contains(reason), qPrintable(boxes.boxes[1].text));
        QCOMPARE(boxes.boxes[1].title, QString("KEPO Message!"));
        QVERIFY(!init.inizio.example);
        // The file standing in the folder's place must be neither replaced nor emptied.
        if (setup == "file")
            QCOMPARE(kepotest::read_file(home.tempFolder()), QByteArray("plain"));
        // A missing Desktop must be reported, not created on the way to the folder.
        if (setup == "nodesktop")
            QVERIFY(!QFileInfo::exists(home.desktop()));
        QVERIFY(name_folder.isEmpty());
    }
};

KEPO_TEST_MAIN(TestStart)
#include "test_start.moc"
