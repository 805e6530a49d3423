// Starts the desktop layer as a program: one instance per user (a later launch hands over and
// ends with 0), the X11 display (none: a standard-error line and exit 101), the application
// context on its own 8 MiB thread (a failure: exit 101), the configured windows, the loop, and at
// its end the exit code or the restart.
#pragma once

namespace kestrum::app {

// `automation_build`: whether this executable honours "--automation" (WebDriver sessions).
[[noreturn]] void launch_desktop(int argc, char** argv, bool automation_build);

}  // namespace kestrum::app
