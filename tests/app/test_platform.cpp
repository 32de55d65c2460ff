// The window system the program asks Qt for, from the session's environment
// and Qt's own command-line options.
#include "app/DisplayScale.h"
#include "app/PlatformChoice.h"
#include "compat/X11Resources.h"
#include "support/KepoTest.h"

using kepo::SessionEnv;
// Lets QTest keep a SessionEnv in a data column and QFETCH take it out again. The macro
// specializes a Qt template, so it stands at global scope.
Q_DECLARE_METATYPE(SessionEnv)

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a session's environment, the command line and the value wanted for
    // QT_QPA_PLATFORM. An empty result means that no choice is made and Qt is left to its own.
    // "xcb;wayland" is a list that Qt tries in order, so X11 comes first and Wayland is the
    // fallback.
    void choice_data()
    {
        QTest::addColumn<SessionEnv>("env");
        QTest::addColumn<QList<QByteArray>>("args");
        QTest::addColumn<QByteArray>("platform");
        const QList<QByteArray> plain{"kepo"};
        // {QT_QPA_PLATFORM, XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY}
        QTest::newRow("wayland session with XWayland")
            << SessionEnv{"", "wayland", "wayland-0", ":0"} << plain << QByteArray("xcb;wayland");
        QTest::newRow("wayland session, no X server")
            << SessionEnv{"", "wayland", "wayland-0", ""} << plain << QByteArray("wayland");
        // A Wayland display counts even when the session doesn't state its type.
        QTest::newRow("wayland display without session type, X too")
            << SessionEnv{"", "", "wayland-1", ":1"} << plain << QByteArray("xcb;wayland");
        QTest::newRow("wayland display without session type, no X")
            << SessionEnv{"", "", "wayland-1", ""} << plain << QByteArray("wayland");
        // The session type is enough by itself, without a display name.
        QTest::newRow("wayland session type alone")
            << SessionEnv{"", "wayland", "", ""} << plain << QByteArray("wayland");
        QTest::newRow("x11 session") << SessionEnv{"", "x11", "", ":0"} << plain << QByteArray();
        // A stated x11 type outweighs WAYLAND_DISPLAY, which alone would have led to a choice.
        QTest::newRow("x11 session with a stray wayland display")
            << SessionEnv{"", "x11", "wayland-0", ":0"} << plain << QByteArray();
        QTest::newRow("no session, X only") << SessionEnv{"", "", "", ":5"} << plain << QByteArray();
        QTest::newRow("tty session") << SessionEnv{"", "tty", "", ""} << plain << QByteArray();
        QTest::newRow("nothing at all") << SessionEnv{} << plain << QByteArray();
        // With QT_QPA_PLATFORM set, the result is empty whatever it names, in a session that would
        // otherwise get "xcb;wayland".
        QTest::newRow("user chose wayland")
            << SessionEnv{"wayland", "wayland", "wayland-0", ":0"} << plain << QByteArray();
        QTest::newRow("user chose xcb") << SessionEnv{"xcb", "wayland", "wayland-0", ":0"} << plain << QByteArray();
        QTest::newRow("user chose offscreen") << SessionEnv{"offscreen", "", "", ""} << plain << QByteArray();
        QTest::newRow("-platform on the command line")
            << SessionEnv{"", "wayland", "wayland-0", ":0"} << QList<QByteArray>{"kepo", "-platform", "wayland"}
            << QByteArray();
        // Qt takes its options with one dash or two, so both spellings have to be recognized.
        QTest::newRow("--platform on the command line")
            << SessionEnv{"", "wayland", "wayland-0", ":0"} << QList<QByteArray>{"kepo", "--platform", "wayland"}
            << QByteArray();
        // The search has to get past an option without a value (-reverse) and one with a value
        // (-platformtheme gtk3) before it finds -platform.
        QTest::newRow("-platform among other options")
            << SessionEnv{"", "wayland", "wayland-0", ":0"}
            << QList<QByteArray>{"kepo", "-reverse", "-platformtheme", "gtk3", "-platform", "wayland"} << QByteArray();
        QTest::newRow("-platform without a name names nothing")
            << SessionEnv{"", "wayland", "wayland-0", ":0"} << QList<QByteArray>{"kepo", "-platform"}
            << QByteArray("xcb;wayland");
        // -qwindowtitle takes the next argument as its value, so "-platform" is a title here. A
        // plain search of the arguments would wrongly find it.
        QTest::newRow("-platform as the value of another option")
            << SessionEnv{"", "wayland", "wayland-0", ":0"}
            << QList<QByteArray>{"kepo", "-qwindowtitle", "-platform", "x"} << QByteArray("xcb;wayland");
        // The first argument is the program's name, so the search has to start at the second.
        QTest::newRow("the program's own name is no option")
            << SessionEnv{"", "wayland", "wayland-0", ":0"} << QList<QByteArray>{"-platform", "x"}
            << QByteArray("xcb;wayland");
        // The option must match as a whole; comparing only its beginning would take -platformtheme
        // for -platform.
        QTest::newRow("-platformtheme names no platform")
            << SessionEnv{"", "wayland", "wayland-0", ":0"} << QList<QByteArray>{"kepo", "-platformtheme", "x"}
            << QByteArray("xcb;wayland");
    }
    void choice()
    {
        QFETCH(SessionEnv, env);
        QFETCH(QList<QByteArray>, args);
        QFETCH(QByteArray, platform);
        QCOMPARE(kepo::choose_platform(env, args), platform);
    }

    // The choice reaches Qt through QT_QPA_PLATFORM, set only when the user set none.
    void applied_to_the_environment()
    {
        // Environment changes outlast a test function, so these four are saved first and put back
        // at the end.
        const char *names[] = {"QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY"};
        QList<QByteArray> saved;
        for (const char *n : names)
            saved << qgetenv(n);
        // argv holds pointers to writable characters and ends with a null pointer, as main gets
        // it.
        char prog[] = "kepo";
        char *argv[] = {prog, nullptr};

        qunsetenv("QT_QPA_PLATFORM");
        qputenv("XDG_SESSION_TYPE", "wayland");
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        qputenv("DISPLAY", ":0");
        kepo::apply_platform_choice(1, argv);
        const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
        // Second half: a value the user set must survive the call, though the session would still
        // lead to "xcb;wayland".
        qputenv("QT_QPA_PLATFORM", "wayland");
        kepo::apply_platform_choice(1, argv);
        const QByteArray kept = qgetenv("QT_QPA_PLATFORM");

        for (int i = 0; i < 4; ++i) {
            // qgetenv gives a null array for an unset variable and an empty one for a variable set
            // to nothing, so each goes back to the state it was in.
            if (saved[i].isNull())
                qunsetenv(names[i]);
            else
                qputenv(names[i], saved[i]);
        }
        // Compared only after the environment is restored: a failing QCOMPARE returns at once and
        // would leave the changed variables to the tests that follow.
        QCOMPARE(chosen, QByteArray("xcb;wayland"));
        QCOMPARE(kept, QByteArray("wayland"));
    }

    // Here the result is a single platform name, worked out from the value of QT_QPA_PLATFORM and
    // the arguments.
    void platform_to_start_data()
    {
        QTest::addColumn<QByteArray>("qtQpaPlatform");
        QTest::addColumn<QList<QByteArray>>("args");
        QTest::addColumn<QByteArray>("platform");
        const QList<QByteArray> plain{"kepo"};
        QTest::newRow("none named: Qt's default") << QByteArray() << plain << QByteArray("xcb");
        QTest::newRow("named in the environment") << QByteArray("wayland") << plain << QByteArray("wayland");
        QTest::newRow("the first of a list") << QByteArray("xcb;wayland") << plain << QByteArray("xcb");
        // What follows the colon is options for the platform plugin and not part of its name.
        QTest::newRow("without its options")
            << QByteArray("offscreen:fontengine=freetype") << plain << QByteArray("offscreen");
        // The command line wins over the environment, and a name with a dash in it is kept whole.
        QTest::newRow("the command line first")
            << QByteArray("xcb") << QList<QByteArray>{"kepo", "--platform", "wayland-egl"} << QByteArray("wayland-egl");
    }
    void platform_to_start()
    {
        QFETCH(QByteArray, qtQpaPlatform);
        QFETCH(QList<QByteArray>, args);
        QFETCH(QByteArray, platform);
        QCOMPARE(kepo::platform_to_start(qtQpaPlatform, args), platform);
    }

    // Qt 5 is asked to scale where it then scales as Qt 6 does: on X11 only
    // where the desktop set Xft.dpi, never on Wayland.
    void asked_for_scaling_data()
    {
        // The xftDpi column is what the callback returns, with 0 for a desktop that set none;
        // resourcesRead tells whether the callback may be called at all.
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<int>("xftDpi");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("resourcesRead");
        QTest::newRow("X11 at 200 %") << QByteArray("xcb") << 192 << true << true;
        // What counts is that Xft.dpi is set, not that it differs from 96.
        QTest::newRow("X11 at 100 %") << QByteArray("xcb") << 96 << true << true;
        QTest::newRow("X11 without Xft.dpi") << QByteArray("xcb") << 0 << false << true;
        // The 192 must have no effect: on Wayland the answer is no without the resources being
        // read.
        QTest::newRow("Wayland") << QByteArray("wayland") << 192 << false << false;
        QTest::newRow("Wayland, EGL") << QByteArray("wayland-egl") << 192 << false << false;
        // Asked although the dpi is 0, since that value matters on X11 only.
        QTest::newRow("offscreen") << QByteArray("offscreen") << 0 << true << false;
    }
    void asked_for_scaling()
    {
        QFETCH(QByteArray, platform);
        QFETCH(int, xftDpi);
        QFETCH(bool, asked);
        QFETCH(bool, resourcesRead);
        bool read = false;
        // The dpi is passed as a function, so that the X resources are read only where they
        // matter. It notes its call in `read`, which is therefore compared after this.
        QCOMPARE(kepo::ask_for_scaling(platform,
                                       [&] {
                                           read = true;
                                           return xftDpi;
                                       }),
                 asked);
        QCOMPARE(read, resourcesRead);
    }

    // Each row is a resource text of "name: value" lines; 0 stands for no usable Xft.dpi.
    void xft_dpi_data()
    {
        QTest::addColumn<QByteArray>("resources");
        QTest::addColumn<int>("dpi");
        QTest::newRow("none") << QByteArray() << 0;
        QTest::newRow("as xrdb stores it") << QByteArray("Xcursor.size:\t24\nXft.dpi:\t192\nXft.hinting:\t1\n") << 192;
        // Blanks before the name, around the colon and after the value are ignored.
        QTest::newRow("blanks around") << QByteArray("  Xft.dpi :  144  \n") << 144;
        QTest::newRow("the last one counts") << QByteArray("Xft.dpi:\t96\nXft.dpi:\t120\n") << 120;
        // The name has to match up to the colon; Xft.dpiScale only begins like Xft.dpi, and its 2
        // must not be taken.
        QTest::newRow("another resource of that name's start") << QByteArray("Xft.dpiScale:\t2\n") << 0;
        // A fraction is refused as a whole and not cut to 144.
        QTest::newRow("not a whole number") << QByteArray("Xft.dpi:\t144.5\n") << 0;
        QTest::newRow("no value") << QByteArray("Xft.dpi:\n") << 0;
    }
    void xft_dpi()
    {
        QFETCH(QByteArray, resources);
        QFETCH(int, dpi);
        QCOMPARE(kepo::xft_dpi(resources), dpi);
    }

    // A null display name gives an empty text, which xft_dpi() reads as 0, as in the row "none".
    void no_resources_without_a_display() { QVERIFY(kepo::x11_resources(QByteArray()).isEmpty()); }
};

KEPO_TEST_MAIN(TestPlatform)
#include "test_platform.moc"
