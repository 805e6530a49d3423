// Update check and install of the directly installed desktop agent, from the desktop release
// manifest with the shared signed install (sync/release_update.h). A packaged build never updates
// itself, and test mode never checks. A found update is kept in `STORED_UPDATE` for the install
// and offered in the tray; an install restarts the agent through the application's restart exit,
// so the exit handling (configuration save, spill of unsent records) runs before the new program
// starts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.h"
#include "base/result.h"
#include "shell/app_state.h"
#include "sync/release_update.h"

namespace kestrum::app {
class DesktopApp;
}

namespace kestrum::shell {

inline constexpr std::string_view STORE_UPDATES_TEXT = "updates come from the store this build was installed from";
inline constexpr std::string_view NO_MANIFEST_URL_TEXT = "this build has no release manifest URL";

// What the check and the install need from the program; tests give an updater of their own.
struct UpdateServices {
  std::function<bool()> is_packaged;
  // Builds the updater from the context's settings; an error is the check's answer.
  std::function<Result<sync::release::Updater>(const app::AppContext&)> make_updater;
  // Offers a found version in the tray (relabels the offer when one is there).
  std::function<void(app::DesktopApp&, const AppState&, std::string_view version)> offer_update;
};

// The program's updater: the context's first manifest endpoint (KESTRUM_DESKTOP_MANIFEST_URL), its
// public key (KESTRUM_UPDATER_PUBLIC_KEY), the package version, this build's platform key and the
// running executable. Fails without an endpoint or a key.
Result<sync::release::Updater> program_desktop_updater(const app::AppContext& context);

// `check_update`: null in test mode or a packaged build; else the found version or nothing, kept
// in `STORED_UPDATE` and offered in the tray; a failed check is logged "update check: <why>".
Result<std::optional<std::string>> check_update(app::DesktopApp& app, const AppState& state,
                                                const UpdateServices& services);

// Installs the stored update (or checks for one when none is stored), logs "update: installing
// <version>", and on success asks the application to restart. A failure is logged "update
// install: <why>" and answered.
Status run_update_install(app::DesktopApp& app, const AppState& state, const UpdateServices& services);

// Starts `run_update_install` on a worker thread and drops its result (the tray's "update" item).
void start_update_install(app::DesktopApp& app, const AppState& state, UpdateServices services);

// Takes the content of `STORED_UPDATE`, leaving it empty.
std::optional<sync::release::Available> take_stored_update();

}  // namespace kestrum::shell
