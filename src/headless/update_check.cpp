#include "headless/update_check.h"

#include <utility>

#include "core/utf8.h"
#include "headless/console.h"
#include "headless/self_install.h"
#include "headless/updater_key.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "sync/release_manifest.h"
#include "sync/device_api.h"

namespace kestrum::headless {

std::string update_manifest_url() {
  const std::optional<std::string> value = platform::system_environment().var(UPDATE_URL_ENV);
  if (value && !value->empty() && core::is_valid_utf8(*value)) return *value;
  return std::string(DEFAULT_UPDATE_MANIFEST_URL);
}

sync::release::Updater program_updater() {
  sync::release::Updater u;
  u.manifest_url = update_manifest_url();
  u.public_key_text = UPDATER_PUBLIC_KEY_TEXT;
  u.current_version = sync::HEADLESS_VERSION;
  u.platform_key = sync::release::platform_key();
  u.make_client = sync::release::update_http_client;
  u.executable_path = [] { return platform::current_exe_path(); };
  return u;
}

sync::release::UpdateCheck check_for_update() { return check_for_update(program_updater()); }

int cmd_update(const sync::release::Updater& updater) {
  sync::release::UpdateCheck check = check_for_update(updater);
  if (std::holds_alternative<sync::release::UpToDate>(check)) {
    print_line("Up to date (" + std::string(sync::HEADLESS_VERSION) + ").");
    return EXIT_OK;
  }
  if (const sync::release::Failed* failed = std::get_if<sync::release::Failed>(&check)) {
    return print_error("couldn't check for updates: " + failed->text);
  }
  const sync::release::Available& release = std::get<sync::release::Available>(check);
  print_line("Installing " + release.version + " (this is " + std::string(sync::HEADLESS_VERSION) + ")...");
  if (Status installed = install_headless_update(release, updater); !installed) {
    return print_error(installed.error_text());
  }
  print_line("Installed " + release.version + ". Restart the service: systemctl --user restart kestrum-agent");
  return EXIT_OK;
}

int cmd_update() { return cmd_update(program_updater()); }

}  // namespace kestrum::headless
