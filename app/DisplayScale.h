#pragma once
#include <QByteArray>

#include <functional>

// Whether the windows follow the display's scale, decided before the
// application exists (compat's follow_display_scale). Qt 6 follows it
// everywhere by itself, the scale on X11 coming from the desktop's Xft.dpi,
// 96 dpi when none is set. Qt 5 is asked to where that gives the same:
// on X11 only where Xft.dpi is set (without it Qt 5 would take the scale
// from the screen's millimetres, which Qt 6 ignores), and never on Wayland,
// where its Wayland platform scales by the compositor's factor itself.
namespace kepo {

// For the platform Qt will start (platform_to_start); `xftDpi` gives the
// desktop's Xft.dpi (0 when not set) and is asked only on X11.
bool ask_for_scaling(const QByteArray &platform, const std::function<int()> &xftDpi);

// Applies the decision for this process; after the platform choice, before
// the QApplication is made.
void apply_display_scale(int argc, char **argv);

} // namespace kepo
