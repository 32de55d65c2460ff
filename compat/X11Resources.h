#pragma once
#include <QByteArray>

// The X resources a desktop sets for X11 programs (xrdb, the
// RESOURCE_MANAGER property of the root window), read before the
// application exists.
namespace kepo {

// The resources of the first screen of X display `display` (DISPLAY's form),
// through a connection of its own; empty when none are set or the server
// cannot be reached.
QByteArray x11_resources(const QByteArray &display);

// The value of Xft.dpi in `resources` (one "name:\tvalue" a line), the
// desktop's scale for X11 programs times 96; 0 when it is not set.
int xft_dpi(const QByteArray &resources);

} // namespace kepo
