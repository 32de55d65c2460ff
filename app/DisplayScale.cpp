/*
 * Resolves which platform Qt is about to start and switches display scaling on only where
 * ask_for_scaling agrees.
 */
#include "app/DisplayScale.h"

#include "app/PlatformChoice.h"
#include "compat/QtCompat.h"
#include "compat/X11Resources.h"

#include <QList>

namespace kepo {

bool ask_for_scaling(const QByteArray &platform, const std::function<int()> &xftDpi)
{
    // A prefix test, so variants such as "wayland-egl" count too.
    if (platform.startsWith("wayland"))
        return false;
    if (platform == "xcb")
        return xftDpi() > 0;
    return true;
}

void apply_display_scale(int argc, char **argv)
{
    if (scales_by_itself())
        return;
    QList<QByteArray> args;
    for (int i = 0; i < argc; ++i)
        args << QByteArray(argv[i]);
    const QByteArray platform = platform_to_start(qgetenv("QT_QPA_PLATFORM"), args);
    // The lambda delays reading the X resources until the platform has proved to be "xcb".
    if (ask_for_scaling(platform, [] { return xft_dpi(x11_resources(qgetenv("DISPLAY"))); }))
        follow_display_scale();
}

} // namespace kepo
