#include "app/PlatformChoice.h"

#include <QtGlobal>

namespace kepo {

SessionEnv SessionEnv::current()
{
    return {qgetenv("QT_QPA_PLATFORM"), qgetenv("XDG_SESSION_TYPE"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY")};
}

namespace {

// Where the value of Qt's "-platform" option stands in `args`; -1 without one.
int platform_option(const QList<QByteArray> &args)
{
    // Read as Qt reads its own options: "--x" is "-x", and the options that
    // take a value consume the next argument, which is then no option itself.
    static const QList<QByteArray> takesValue{"-platformpluginpath", "-platformtheme", "-qwindowgeometry", "-geometry",
                                              "-qwindowtitle",       "-title",         "-qwindowicon",     "-icon"};
    for (int i = 1; i < args.size(); ++i) {
        QByteArray arg = args.at(i);
        if (arg.startsWith("--"))
            arg.remove(0, 1);
        if (arg == "-platform")
            return i + 1 < args.size() ? i + 1 : -1;
        if (takesValue.contains(arg))
            ++i;
    }
    return -1;
}

} // namespace

bool platform_on_command_line(const QList<QByteArray> &args) { return platform_option(args) >= 0; }

QByteArray platform_to_start(const QByteArray &qtQpaPlatform, const QList<QByteArray> &args)
{
    const int at = platform_option(args);
    QByteArray named = at >= 0 ? args.at(at) : qtQpaPlatform;
    named = named.split(';').first().split(':').first().trimmed();
    return named.isEmpty() ? QByteArrayLiteral("xcb") : named;
}

QByteArray choose_platform(const SessionEnv &env, const QList<QByteArray> &args)
{
    if (!env.qtQpaPlatform.isEmpty() || platform_on_command_line(args))
        return {};
    const bool wayland =
        env.xdgSessionType == "wayland" || (env.xdgSessionType.isEmpty() && !env.waylandDisplay.isEmpty());
    if (!wayland)
        return {};
    if (!env.display.isEmpty())
        return QByteArrayLiteral("xcb;wayland");
    return QByteArrayLiteral("wayland");
}

void apply_platform_choice(int argc, char **argv)
{
    QList<QByteArray> args;
    for (int i = 0; i < argc; ++i)
        args << QByteArray(argv[i]);
    const QByteArray platform = choose_platform(SessionEnv::current(), args);
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

} // namespace kepo
