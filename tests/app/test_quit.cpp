// The end of a run: the two questions, the removal of KEPO_Temp, the exit status.
#include "app/Msg.h"
#include "app/Start.h"
#include "control/Example.h"
#include "files/TempFolder.h"
#include "pipeline/DecodePipeline.h"
#include "support/KepoTest.h"
#include "support/SlowFs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using SB = QMessageBox::StandardButton;
Q_DECLARE_METATYPE(QVector<QMessageBox::StandardButton>)

namespace {

const QString kQuitText = QStringLiteral("Sicuro di voler uscire?");
const QString kRemoveText = QStringLiteral("Vuoi rimuovere la Cartella KEPO_Temp?");

bool exists_no_follow(const QString &p)
{
    struct stat st;
    return ::lstat(QFile::encodeName(p).constData(), &st) == 0;
}

void fill(const QString &folder)
{
    QVERIFY(QDir().mkpath(folder + "/sub"));
    QVERIFY(kepotest::write_file(folder + "/a.jpg", "A"));
    QVERIFY(kepotest::write_file(folder + "/sub/b.png", "B"));
}

void check_filled(const QString &folder)
{
    QCOMPARE(kepotest::read_file(folder + "/a.jpg"), QByteArray("A"));
    QCOMPARE(kepotest::read_file(folder + "/sub/b.png"), QByteArray("B"));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
}

void check_box(const kepotest::BoxRecord &b, const QString &text, QPoint pos)
{
    QCOMPARE(b.text, text);
    QCOMPARE(b.title, QStringLiteral("KEPO Message!"));
    QCOMPARE(b.icon, QMessageBox::Warning);
    QCOMPARE(b.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(b.escape, QMessageBox::No);
    QVERIFY(b.moved);
    QCOMPARE(b.pos, pos);
}

// Presses "Chiudi" with the mouse; the question opens while the button is down.
void press_quit(Example &ex) { QTest::mousePress(ex.btn, Qt::LeftButton, {}, ex.btn->rect().center()); }

// Runs the application's own event loop, as main does, with `act` as its
// first event; gives the loop's result, or 99 when it was still running
// after `guardMs`.
int run_event_loop(std::function<void()> act, int guardMs)
{
    QTimer::singleShot(0, qApp, act);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { qApp->exit(99); });
    guard.start(guardMs);
    return qApp->exec();
}

} // namespace

class TestQuit : public QObject
{
    Q_OBJECT
private slots:
    // As the start of a run does: the quit ends the run through a new Start.
    void initTestCase() { install_run_end(); }

    void answers_data()
    {
        QTest::addColumn<QVector<SB>>("answers"); // Escape once the list runs out
        QTest::addColumn<int>("boxes");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QVector<int>>("statuses");
        QTest::newRow("yes yes") << QVector<SB>{SB::Yes, SB::Yes} << 2 << true << QVector<int>{0};
        QTest::newRow("yes no") << QVector<SB>{SB::Yes, SB::No} << 2 << false << QVector<int>{0};
        QTest::newRow("yes escape") << QVector<SB>{SB::Yes} << 2 << false << QVector<int>{0};
        QTest::newRow("no") << QVector<SB>{SB::No} << 1 << false << QVector<int>{};
        QTest::newRow("escape") << QVector<SB>{} << 1 << false << QVector<int>{};
    }
    void answers()
    {
        QFETCH(QVector<SB>, answers);
        QFETCH(int, boxes);
        QFETCH(bool, removed);
        QFETCH(QVector<int>, statuses);

        kepotest::TempHome home;
        fill(home.tempFolder());
        name_folder = home.tempFolder();
        Example ex;
        QVERIFY(QTest::qWaitForWindowExposed(&ex));
        kepotest::BoxScript script(answers);
        kepotest::ExitRecorder exits;
        QVector<bool> downDuringBox;
        script.onBox = [&](QMessageBox &) { downDuringBox << ex.btn->isDown(); };

        press_quit(ex);

        QCOMPARE(script.boxes.size(), boxes);
        check_box(script.boxes[0], kQuitText, QPoint(80, 240));
        if (boxes > 1) {
            check_box(script.boxes[1], kRemoveText, QPoint(30, 240));
            QVERIFY(ex.out);
        } else {
            QVERIFY(!ex.out);
        }
        QCOMPARE(downDuringBox.first(), true); // the question opens on the press itself
        QCOMPARE(exits.statuses, statuses);
        if (removed)
            QVERIFY(!exists_no_follow(home.tempFolder()));
        else
            check_filled(home.tempFolder());

        if (statuses.isEmpty()) {
            // The run goes on: the button is drawn released and can be pressed anew.
            QVERIFY(!ex.btn->isDown());
            QVERIFY(ex.btn->isEnabled());
            QVERIFY(ex.isVisible());
            QTest::mouseRelease(ex.btn, Qt::LeftButton, {}, ex.btn->rect().center());
            script.answers = {SB::No};
            press_quit(ex);
            QCOMPARE(script.boxes.size(), 2);
            QVERIFY(!ex.btn->isDown());
        }
    }

    void removal_failure_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("vanished") << "vanished";
        QTest::newRow("plain file") << "file";
    }
    void removal_failure()
    {
        QFETCH(QString, kind);
        kepotest::TempHome home;
        const QString f = home.tempFolder();
        if (kind == "file")
            QVERIFY(kepotest::write_file(f, "kept"));
        name_folder = f;
        Example ex;
        kepotest::BoxScript script({SB::Yes, SB::Yes});
        kepotest::ExitRecorder exits;

        press_quit(ex);

        QCOMPARE(exits.statuses, QVector<int>{1});
        QCOMPARE(script.boxes.size(), 3);
        const kepotest::BoxRecord &b = script.boxes[2];
        QCOMPARE(b.icon, QMessageBox::Critical);
        QCOMPARE(b.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(b.title, QStringLiteral("KEPO Message!"));
        QVERIFY2(b.text.contains(QStringLiteral("Non è stato possibile rimuovere")), qPrintable(b.text));
        QVERIFY2(b.text.contains(f.toHtmlEscaped() + ": "), qPrintable(b.text));
        if (kind == "file")
            QCOMPARE(kepotest::read_file(f), QByteArray("kept"));
    }

    void links_survive_quit()
    {
        kepotest::TempHome home;
        const QString real = home.home() + "/real";
        fill(real);
        const QString other = home.home() + "/other";
        fill(other);
        // KEPO_Temp itself a link, holding a link to another folder.
        QVERIFY(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(home.tempFolder()).constData()) == 0);
        QVERIFY(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(real + "/to_other").constData())
                == 0);
        name_folder = home.tempFolder();
        Example ex;
        kepotest::BoxScript script({SB::Yes, SB::Yes});
        kepotest::ExitRecorder exits;

        press_quit(ex);

        QCOMPARE(exits.statuses, QVector<int>{0});
        QVERIFY(!exists_no_follow(home.tempFolder()));
        QCOMPARE(kepotest::read_file(real + "/a.jpg"), QByteArray("A"));
        QVERIFY(QFileInfo(real + "/to_other").isSymLink());
        check_filled(other);
    }

    // A run that found the folder already there removes it on Yes, Yes.
    void existing_folder_removed_after_full_start()
    {
        kepotest::TempHome home;
        fill(home.tempFolder());
        kepotest::BoxScript script({SB::Ok, SB::Ok});
        kepotest::ExitRecorder exits;
        Init init;
        QVERIFY(exits.statuses.isEmpty());
        QCOMPARE(script.boxes.size(), 2);
        QVERIFY(init.inizio.example);
        QVERIFY(!init.inizio.msg_folder);
        check_filled(home.tempFolder());

        script.answers = {SB::Yes, SB::Yes};
        press_quit(*init.inizio.example);
        QCOMPARE(exits.statuses, QVector<int>{0});
        QVERIFY(!exists_no_follow(home.tempFolder()));
    }

    // A run that created the folder quits from the control window the notice made.
    void new_folder_quit_from_notice_window()
    {
        kepotest::TempHome home;
        kepotest::BoxScript script({SB::Ok});
        kepotest::ExitRecorder exits;
        Init init;
        QVERIFY(init.inizio.msg_folder);
        QVERIFY(QFileInfo(home.tempFolder()).isDir());
        QVERIFY(kepotest::write_file(home.tempFolder() + "/saved.jpg", "S"));

        script.answers = {SB::Yes, SB::No};
        press_quit(*init.inizio.msg_folder->example_1);
        QCOMPARE(exits.statuses, QVector<int>{0});
        QCOMPARE(kepotest::read_file(home.tempFolder() + "/saved.jpg"), QByteArray("S"));
    }

    // Closing through the window system asks nothing, keeps the folder, and
    // leaves the end of the run to the toolkit's last-window rule.
    void window_close_asks_nothing()
    {
        kepotest::TempHome home;
        fill(home.tempFolder());
        name_folder = home.tempFolder();
        QVERIFY(qApp->quitOnLastWindowClosed());
        Example ex;
        QVERIFY(QTest::qWaitForWindowExposed(&ex));
        kepotest::BoxScript script;
        kepotest::ExitRecorder exits;

        const int result = run_event_loop([&] { QVERIFY(ex.windowHandle()->close()); }, 3000);

        QCOMPARE(result, 0);
        QVERIFY(!ex.isVisible());
        QVERIFY(script.boxes.isEmpty());
        QVERIFY(exits.statuses.isEmpty());
        check_filled(home.tempFolder());
    }

    void visible_notice_keeps_the_run_going()
    {
        kepotest::TempHome home;
        name_folder = home.tempFolder();
        QElapsedTimer clock;
        clock.start();
        Msg msg;
        QVERIFY(QTest::qWaitForWindowExposed(msg.example_1.get()));

        // The control window goes at once; the notice holds the run until it
        // closes itself.
        const int result = run_event_loop([&] { QVERIFY(msg.example_1->windowHandle()->close()); }, 8000);

        QCOMPARE(result, 0);
        QVERIFY(clock.elapsed() >= 4000);
        QVERIFY(!msg.isVisible());
    }

    // A run ended while a read of a share hangs (a share that stopped
    // answering; the entry passed by and come back to): after both Yes
    // answers KEPO_Temp goes and the process ends all the same, through the
    // program's own end, and leaves nothing open on the share. The run is a
    // child process of this test.
    void quit_while_a_share_read_hangs()
    {
        const QByteArray hungFile = qgetenv("KEPO_QUIT_HUNG");
        if (!hungFile.isEmpty()) {
            kepotest::TempHome home;
            fill(home.tempFolder());
            name_folder = home.tempFolder();
            Example ex;
            QVERIFY(QTest::qWaitForWindowExposed(&ex));
            kepo::DecodePipeline &pipeline = kepo::DecodePipeline::instance();
            auto first = std::make_shared<kepo::DecodeJob>();
            first->path = hungFile;
            pipeline.schedule({{first, 0}});
            std::printf("folder %s\n", QFile::encodeName(home.tempFolder()).constData());
            std::fflush(stdout);
            // The test says when the share holds the read.
            char line[16];
            QVERIFY(std::fgets(line, sizeof line, stdin));
            auto again = std::make_shared<kepo::DecodeJob>();
            again->path = hungFile;
            pipeline.schedule({{first, kepo::DecodePipeline::kUnwanted}, {again, 0}});
            // A second read of the file would start at once: a moment to get there.
            const bool second = QTest::qWaitFor([&] { return pipeline.stats().reading > 1; }, 1000);
            Q_UNUSED(second)
            kepotest::BoxScript script({SB::Yes, SB::Yes});
            press_quit(ex);
            QFAIL("the run did not end");
        }

        QTemporaryDir tmp, source;
        QVERIFY(tmp.isValid() && source.isValid());
        QVERIFY(kepotest::make_image(source.path() + "/hung.jpg", 1800, 1200, "JPG"));
        kepotest::SlowFs fs(source.path(), {2, 20e6, 1.0});
        KEPO_REQUIRE_SLOWFS(fs);
        QVERIFY(fs.hang("hung.jpg"));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KEPO_QUIT_HUNG", fs.file("hung.jpg"));
        env.insert("TMPDIR", tmp.path()); // what the run leaves goes with the test's folder
        run.setProcessEnvironment(env);
        run.start(QCoreApplication::applicationFilePath(), {"quit_while_a_share_read_hangs"});
        QByteArray out;
        while (!out.contains("folder ") || !out.mid(out.indexOf("folder ")).contains('\n')) {
            QVERIFY2(run.waitForReadyRead(30000), out.constData());
            out += run.readAllStandardOutput();
        }
        const int at = out.indexOf("folder ") + 7;
        const QString folder = QFile::decodeName(out.mid(at, out.indexOf('\n', at) - at));
        QVERIFY(fs.waitBlocked(1));
        run.write("go\n");
        const bool ended = run.waitForFinished(30000);
        if (!ended) {
            // Let the run end after all: the share answers.
            fs.release();
            run.waitForFinished(30000);
        }
        out += run.readAll();
        QVERIFY2(ended, out.constData());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == 0, out.constData());
        QVERIFY(!exists_no_follow(folder));
        QVERIFY2(fs.unmount(), qPrintable(fs.error()));
    }
};

KEPO_TEST_MAIN(TestQuit)
#include "test_quit.moc"
