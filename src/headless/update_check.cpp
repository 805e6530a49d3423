#include "headless/update_check.h"

#include <utility>

#include "core/utf8.h"
#include "headless/console.h"
#include "headless/manifest.h"
#include "headless/self_install.h"
#include "headless/updater_key.h"
#include "platform/environment.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "sync/device_api.h"

namespace kestrum::headless {

Result<HttpClient> update_http_client() {
  Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
  if (!transport) return transport.error();
  HttpClient::Options options;
  options.connect_timeout = std::chrono::seconds(UPDATE_CHECK_CONNECT_TIMEOUT_SECS);
  // The request (connecting included) within 30 s, then the body within another 30 s.
  options.head_timeout = std::chrono::seconds(UPDATE_CHECK_TIMEOUT_SECS);
  options.body_timeout = std::chrono::seconds(UPDATE_CHECK_TIMEOUT_SECS);
  options.follow_redirects = true;  // the transport follows only to http and https
  options.max_body_bytes = MANIFEST_MAX_BYTES;
  return HttpClient(std::move(*transport), std::move(options));
}

std::string update_manifest_url() {
  const std::optional<std::string> value = platform::system_environment().var(UPDATE_URL_ENV);
  if (value && !value->empty() && is_valid_utf8(*value)) return *value;
  return std::string(DEFAULT_UPDATE_MANIFEST_URL);
}

Updater program_updater() {
  Updater u;
  u.manifest_url = update_manifest_url();
  u.public_key_text = UPDATER_PUBLIC_KEY_TEXT;
  u.platform_key = platform_key();
  u.make_client = update_http_client;
  u.executable_path = [] { return platform::current_exe_path(); };
  return u;
}

std::string http_status_text(std::uint16_t status) { return "http status " + std::to_string(status); }

UpdateCheck check_for_update(const Updater& updater) {
  Result<HttpClient> client = updater.make_client();
  if (!client) return Failed{client.error_text()};

  platform::HttpResult reply = client->get(updater.manifest_url).send();
  if (!reply) return Failed{reply.failure().text};
  const platform::HttpResponse& response = reply.value();
  if (response.status >= 400 && response.status <= 599) return Failed{http_status_text(response.status)};

  Result<Manifest> manifest = parse_manifest(to_utf8_lossy(response.body));
  if (!manifest) return Failed{"bad manifest: " + manifest.error_text()};

  const std::optional<VersionTriple> release = parse_version_triple(manifest->version);
  const std::optional<VersionTriple> ours = parse_version_triple(HEADLESS_VERSION);
  if (!release || !ours || !(*release > *ours)) return UpToDate{};

  auto entry = manifest->platforms.find(updater.platform_key);
  if (entry == manifest->platforms.end()) {
    return Failed{manifest->version + " has no " + updater.platform_key + " build"};
  }
  return Available{manifest->version, entry->second.url, entry->second.signature};
}

UpdateCheck check_for_update() { return check_for_update(program_updater()); }

int cmd_update(const Updater& updater) {
  UpdateCheck check = check_for_update(updater);
  if (std::holds_alternative<UpToDate>(check)) {
    print_line("Up to date (" + std::string(HEADLESS_VERSION) + ").");
    return EXIT_OK;
  }
  if (const Failed* failed = std::get_if<Failed>(&check)) {
    return print_error("couldn't check for updates: " + failed->text);
  }
  const Available& release = std::get<Available>(check);
  print_line("Installing " + release.version + " (this is " + std::string(HEADLESS_VERSION) + ")...");
  if (Status installed = install_headless_update(release, updater); !installed) {
    return print_error(installed.error_text());
  }
  print_line("Installed " + release.version + ". Restart the service: systemctl --user restart kestrum-agent");
  return EXIT_OK;
}

int cmd_update() { return cmd_update(program_updater()); }

}  // namespace kestrum::headless
