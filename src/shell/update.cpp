#include "shell/update.h"

#include <mutex>
#include <utility>
#include <variant>

#include "app/desktop_app.h"
#include "core/agent_log.h"
#include "core/panic.h"
#include "core/text.h"
#include "platform/fs.h"
#include "shell/autostart.h"
#include "sync/release_manifest.h"

namespace kestrum::shell {

namespace {

// The last successful check's update, for the install to take. Process-wide and never destroyed:
// an install worker may still reach it while the process ends.
struct StoredUpdate {
  std::mutex mutex;
  std::optional<sync::release::Available> update;
};

StoredUpdate& STORED_UPDATE() {
  static auto* stored = new StoredUpdate;
  return *stored;
}

void store_update(std::optional<sync::release::Available> update) {
  StoredUpdate& s = STORED_UPDATE();
  std::lock_guard lock(s.mutex);
  s.update = std::move(update);
}

}  // namespace

std::optional<sync::release::Available> take_stored_update() {
  StoredUpdate& s = STORED_UPDATE();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.update, std::nullopt);
}

Result<sync::release::Updater> program_desktop_updater(const app::AppContext& context) {
  const app::UpdaterSettings& settings = context.config.updater;
  if (settings.endpoints.empty() || settings.endpoints.front().empty()) return Error{std::string(NO_MANIFEST_URL_TEXT)};
  if (core::trim_unicode_space(settings.pubkey).empty()) return Error{std::string(sync::release::NO_KEY_TEXT)};
  sync::release::Updater u;
  u.manifest_url = settings.endpoints.front();
  u.public_key_text = settings.pubkey;
  u.current_version = context.package.version_text();
  u.platform_key = sync::release::platform_key();
  u.make_client = sync::release::update_http_client;
  u.executable_path = [] { return platform::current_exe_path(); };
  return u;
}

Result<std::optional<std::string>> check_update(app::DesktopApp& app, const AppState& state,
                                                const UpdateServices& services) {
  if (state.test_mode) return std::optional<std::string>();
  if (services.is_packaged()) return std::optional<std::string>();
  Result<sync::release::Updater> updater = services.make_updater(app.context());
  if (!updater) return updater.error();
  sync::release::UpdateCheck check = sync::release::check_for_update(*updater);
  if (const auto* failed = std::get_if<sync::release::Failed>(&check)) {
    core::agent_log("update check: " + failed->text);
    return Error{failed->text};
  }
  const auto* found = std::get_if<sync::release::Available>(&check);
  store_update(found ? std::optional<sync::release::Available>(*found) : std::nullopt);
  if (!found) return std::optional<std::string>();
  if (services.offer_update) services.offer_update(app, state, found->version);
  return std::optional<std::string>(found->version);
}

Status run_update_install(app::DesktopApp& app, const AppState& state, const UpdateServices& services) {
  if (services.is_packaged()) return Error{std::string(STORE_UPDATES_TEXT)};
  // The executable was replaced already and the restart is on its way: installing again would
  // download the same release and keep it as the ".prev" copy, losing the old program. Ask for
  // the restart again instead.
  if (state.update_installed->load()) {
    app.restart();
    return {};
  }
  std::optional<sync::release::Available> update = take_stored_update();
  Result<sync::release::Updater> updater = services.make_updater(app.context());
  if (!updater) return updater.error();
  if (!update) {
    sync::release::UpdateCheck check = sync::release::check_for_update(*updater);
    if (const auto* failed = std::get_if<sync::release::Failed>(&check)) return Error{failed->text};
    const auto* found = std::get_if<sync::release::Available>(&check);
    if (!found) return {};
    update = *found;
  }
  core::agent_log("update: installing " + update->version);
  if (Status installed = sync::release::install_release(*update, *updater); !installed) {
    core::agent_log("update install: " + installed.error_text());
    return installed;
  }
  state.update_installed->store(true);
  // The restart exit: the loop ends, the exit handling saves the configuration and spills the
  // unsent records, and only then does the new executable start.
  app.restart();
  return {};
}

void start_update_install(app::DesktopApp& app, const AppState& state, UpdateServices services) {
  auto t = core::spawn_thread([&app, &state, services = std::move(services)] {
    (void)run_update_install(app, state, services);
  }, core::ThreadOptions{"update-install"});
  if (t) t->detach();
}

}  // namespace kestrum::shell
