#pragma once
#include <QByteArray>

// The colour profile the desktop publishes for the screen: on X11 (the xcb
// platform) the ICC bytes in the root window's _ICC_PROFILE property, as
// colour-managed desktops set it. Empty elsewhere, or when none is set.
// GUI thread only, with the application made.
namespace kepo {

// At most this many bytes are read from the property.
inline constexpr int kMaxDisplayProfileBytes = 8 * 1024 * 1024;

QByteArray x11_display_profile();

} // namespace kepo
