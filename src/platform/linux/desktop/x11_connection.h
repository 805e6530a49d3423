// The X connection's loss, apart from the toolkit code: Xlib's own headers define names (Status,
// Bool, None) that the rest of the desktop layer uses for its own things.
#pragma once

namespace kestrum::platform::desktop {

// From now on, when Xlib finds the connection to the X server broken, `lost` runs once (on the
// thread that found out; a second thread finding out meanwhile waits for it), then both streams
// are flushed and the process ends with kDisplayLostExitCode. Replaces the toolkit's handler, which
// ends the process at once: call after the display was opened.
void on_x_connection_loss(void (*lost)());

}  // namespace kestrum::platform::desktop
