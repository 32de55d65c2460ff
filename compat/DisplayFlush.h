#pragma once

namespace kepo {

// Hands every request made so far to the display server, so that windows
// just destroyed leave the screen whatever the process does next. On X11
// (the xcb platform) no event is handled meanwhile; elsewhere (Wayland) a
// round trip through Qt does it, which handles the events then waiting.
// GUI thread only, with the application made.
void flush_display();

} // namespace kepo
