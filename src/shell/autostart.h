// Start with the desktop session (`apply_autostart`): a direct install registers the running
// executable itself, a packaged one asks the system. Failures are logged, never answered.
#pragma once

#include <string>

namespace kestrum::shell {

// Whether the agent runs from an app package (Flatpak or Snap); fixed for the process.
bool is_packaged();
// The package's kind, which names where its updates come from: "flatpak" or "snap"; empty for a
// direct install.
std::string package_kind();

// Turns the start with the session on or off the way this build needs, and logs a failure as
// "autostart enable: <why>" or "autostart disable: <why>". `packaged` chooses the way. The
// packaged request waits for the system's answer (a user may be asked), so it runs on a worker
// thread of its own and this returns at once.
void apply_autostart(bool packaged, bool on);

// The same, done on the calling thread before it returns.
void apply_autostart_now(bool packaged, bool on);

}  // namespace kestrum::shell
