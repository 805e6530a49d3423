// The headless agent's update check: the shared check (sync/release_update.h) against the headless
// release manifest, with this program's version and key. Used by `update`, `status` and the run
// loop's update worker.
#pragma once

#include <string>
#include <string_view>

#include "kestrum/build_settings.h"
#include "sync/release_update.h"

namespace kestrum::headless {

inline constexpr std::string_view DEFAULT_UPDATE_MANIFEST_URL = build::kUpdateManifestUrl;
inline constexpr const char* UPDATE_URL_ENV = "KESTRUM_UPDATE_URL";

// KESTRUM_UPDATE_URL when it is set, valid UTF-8 and not empty (used exactly as it stands: a URL
// that is not http or https fails the check), else DEFAULT_UPDATE_MANIFEST_URL.
std::string update_manifest_url();

// The program's updater: the URL above, UPDATER_PUBLIC_KEY_TEXT, HEADLESS_VERSION, this build's
// platform key, update_http_client and the running executable.
sync::release::Updater program_updater();

// One check with the program's updater.
sync::release::UpdateCheck check_for_update();

// `update`: check, and install a newer release. Answers the exit code.
int cmd_update(const sync::release::Updater& updater);
int cmd_update();

}  // namespace kestrum::headless
