// The notice that announces a just created KEPO_Temp.
#include "app/Msg.h"
#include "app/Start.h"
#include "control/Example.h"
#include "control/ScrollLabel.h"
#include "files/TempFolder.h"
#include "support/KepoTest.h"
#include "widgets/Styles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

// Most tests build a real Msg, which shows itself and its control window from the constructor,
// then check its state, its timer or the passing of time. The last goes through Init, as a whole
// start does.
class TestMsg : public QObject
{
    Q_OBJECT
private slots:
    void built_as_described()
    {
        Msg msg;
        QVERIFY(msg.isVisible());
        QVERIFY(msg.isWindow());
        // The notice shares its horizontal centre with the control window checked below: 90 + 300
        // / 2 and 50 + 380 / 2 are both 240.
        QCOMPARE(msg.geometry(), QRect(90, 205, 300, 300));
        QVERIFY(msg.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(msg.windowTitle().isEmpty());
        QCOMPARE(msg.windowModality(), Qt::NonModal);
        QVERIFY(msg.findChildren<QAbstractButton *>().isEmpty());

        QCOMPARE(msg.label->parent(), &msg);
        QVERIFY(msg.layout()->indexOf(msg.label) >= 0);
        QCOMPARE(msg.label->text(),
                 QStringLiteral(
                     "<center><p>'E' stata creata la cartella</p></center><center><p style='color:red;'>KEPO_Temp</p>"
                     "</center><center><p>sul Desktop</p></center>"));
        QCOMPARE(msg.label->styleSheet(), QString::fromLatin1(kepo::kNoticeLabelStyle));

        QCOMPARE(msg.pbar->parent(), &msg);
        // The bar is a child of the notice but outside its layout, so the layout doesn't move it
        // from the fixed geometry checked next.
        QCOMPARE(msg.layout()->indexOf(msg.pbar), -1);
        QCOMPARE(msg.pbar->geometry(), QRect(48, 240, 200, 16));
        QCOMPARE(msg.pbar->minimum(), 0);
        QCOMPARE(msg.pbar->maximum(), 100);
        QCOMPARE(msg.pbar->value(), 0);
        QCOMPARE(msg.pbar->text(), QStringLiteral("0%"));
        // simplified() turns each run of white space into one blank, so the declarations are found
        // however the style sheet is broken into lines.
        const QString css = msg.styleSheet().simplified();
        QVERIFY(css.startsWith("QProgressBar {"));
        for (const char *decl : {"border: 1px solid rgb(180,0,0);", "border-radius: 5px;", "text-align: center;",
                                 "background-color: rgb(230,230,230);", "color: black;", "font: bold 14px;",
                                 "QProgressBar::chunk {background-color: rgb(250,250,0);border-radius: 5px;}"})
            QVERIFY2(css.contains(QLatin1String(decl)), decl);

        QVERIFY(msg.timer);
        // Without a parent, the timer isn't deleted by Qt's object tree along with the notice.
        QCOMPARE(msg.timer->parent(), nullptr);
        QVERIFY(msg.timer->isActive());
        QVERIFY(!msg.timer->isSingleShot());
        // 100 ticks of 38 ms fill the bar in about 3.8 s, just before the notice hides at 4 s.
        QCOMPARE(msg.timer->interval(), 38);

        // The control window comes with the notice, in the program's style.
        QVERIFY(msg.example_1);
        QVERIFY(msg.example_1->isVisible());
        QCOMPARE(msg.example_1->geometry(), QRect(50, 100, 380, 480));
        QCOMPARE(QApplication::style()->objectName().toLower(), QStringLiteral("fusion"));
    }

    void bar_ticks_then_timer_stops()
    {
        Msg msg;
        // The ticks are made by hand and no event loop runs in between, so the real timer can't
        // add any and the count is exact.
        for (int i = 1; i <= 100; ++i) {
            msg.handleTimer();
            QCOMPARE(msg.pbar->value(), i);
            QVERIFY(msg.timer->isActive());
        }
        // The tick that reaches 100 leaves the timer running; it takes one more, the 101st, to
        // stop it, and the value stays at 100.
        msg.handleTimer();
        QCOMPARE(msg.pbar->value(), 100);
        QVERIFY(!msg.timer->isActive());
    }

    // The notice does not hold the control window: it can be used meanwhile.
    void not_modal()
    {
        Msg msg;
        QVERIFY(QTest::qWaitForWindowExposed(&msg));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // The click has to take effect in the control window, by showing its label, while the
        // notice is still up.
        QTest::mouseClick(msg.example_1->btn_info_open, Qt::LeftButton);
        QVERIFY(msg.example_1->label->isVisible());
        QVERIFY(msg.isVisible());
    }

    // Real clock: the notice hides 4 s after it was set up, whatever the
    // bar shows; the control window stays.
    void closes_after_four_seconds()
    {
        QElapsedTimer clock;
        // Started before the notice is made, so the time measured includes its setup and can't
        // come out shorter than the notice's own wait.
        clock.start();
        Msg msg;
        QVERIFY(QTest::qWaitForWindowExposed(&msg));
        QTRY_VERIFY(msg.pbar->value() > 0); // the timer drives the bar
        // Short waits keep the measured time close to the real closing. The 8 s limit makes a
        // notice that never closes fail the test instead of hanging it.
        while (msg.isVisible() && clock.elapsed() < 8000)
            QTest::qWait(5);
        const qint64 closedAt = clock.elapsed();
        QVERIFY(!msg.isVisible());
        // The lower bound leaves 5 ms below 4 s for timer and clock rounding.
        QVERIFY2(closedAt >= 3995 && closedAt < 8000, qPrintable(QString::number(closedAt)));
        QVERIFY(msg.example_1->isVisible());
    }

    // Closing does not stop the bar: it fills while hidden, then its timer stops.
    void bar_fills_after_close()
    {
        Msg msg;
        // Closed before the event loop has run, so the bar does all its filling while hidden.
        msg.close();
        QVERIFY(!msg.isVisible());
        QVERIFY(msg.timer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(msg.pbar->value(), 100, 8000);
        // The timer is still active when the bar reaches 100 and stops on the next tick, so this
        // needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!msg.timer->isActive(), 1000);
    }

    // The start of a run that creates the folder shows the notice with the
    // control window beneath it, and asks nothing more.
    void new_folder_start_shows_notice()
    {
        kepotest::TempHome home;
        // The home, the scripted answer and the exit recorder must be in place before Init, whose
        // constructor already runs the start.
        kepotest::BoxScript script({QMessageBox::Ok});
        kepotest::ExitRecorder exits;
        Init init;
        QVERIFY(exits.statuses.isEmpty());
        QCOMPARE(script.boxes.size(), 1);
        QCOMPARE(name_folder, home.tempFolder());
        // Hidden entries are listed too, so a dot file left in the new folder would fail this.
        QVERIFY(QDir(home.tempFolder()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // On this path the control window belongs to the notice, as example_1, and Init's own
        // pointer stays empty.
        QVERIFY(!init.inizio.example);
        QVERIFY(init.inizio.msg_folder);
        QVERIFY(init.inizio.msg_folder->isVisible());
        QVERIFY(init.inizio.msg_folder->example_1->isVisible());
    }
};

KEPO_TEST_MAIN(TestMsg)
#include "test_msg.moc"
