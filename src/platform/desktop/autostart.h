// Starting the desktop agent with the user's session. A directly installed program registers its
// own executable (without arguments) in the user's configuration folder; a program that runs from
// an app package asks the system on the package's behalf.
//
// Linux: a package is a Flatpak (/.flatpak-info exists) or a Snap ($SNAP is set). The direct
// registration is the desktop entry "autostart/Kestrum.desktop" in the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config); a package asks the XDG Background portal.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace kestrum::platform::desktop {

// The app package this process runs from, if any. Computed on first use, then fixed.
enum class AppPackage : std::uint8_t { kNone, kFlatpak, kSnap };
AppPackage app_package();
// Whether this process runs from an app package (app_package() is not kNone).
bool running_from_package();

// Direct builds: turns the start of `executable` at login on (writes the registration
// atomically, creating the folder when missing) or off (removes it; none there is success).
// `config_dir` is the user's configuration folder.
Status set_login_start(bool enable, const std::filesystem::path& config_dir, const std::filesystem::path& executable);
// The same for the running executable in the user's configuration folder.
Status set_login_start(bool enable);

// Packaged builds: asks the system to start the package at login, or not. Blocks the calling
// thread until the system answers (a user may be asked first); a refusal is an error.
Status request_packaged_login_start(bool enable);

}  // namespace kestrum::platform::desktop
