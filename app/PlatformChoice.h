#pragma once
#include <QByteArray>
#include <QList>

// Which window system the program asks Qt for. Its windows stand at fixed
// places, which only X11 lets a program decide: on a Wayland session that
// also offers an X server (XWayland) the program runs there, unless the user
// named a platform. Decided before the application object exists.
namespace kepo {

// The environment the choice reads.
struct SessionEnv
{
    QByteArray qtQpaPlatform;  // QT_QPA_PLATFORM
    QByteArray xdgSessionType; // XDG_SESSION_TYPE
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray display;        // DISPLAY

    static SessionEnv current();
};

// Whether Qt's own command-line options name a platform ("-platform NAME",
// "--platform NAME"). `args` is the whole command line, the program first.
bool platform_on_command_line(const QList<QByteArray> &args);

// The platform Qt will start: the one named on the command line, else in
// QT_QPA_PLATFORM (the first of a list, without its options), else Qt's
// default, xcb.
QByteArray platform_to_start(const QByteArray &qtQpaPlatform, const QList<QByteArray> &args);

// The value for QT_QPA_PLATFORM, or empty to leave Qt its own choice. X11 comes
// first with Wayland after it, so an X server that does not answer still
// leaves a working program.
QByteArray choose_platform(const SessionEnv &env, const QList<QByteArray> &args);

// Applies the choice for this process; runs before the QApplication is made.
void apply_platform_choice(int argc, char **argv);

} // namespace kepo
