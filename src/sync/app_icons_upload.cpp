#include "sync/app_icons_upload.h"

#include <utility>
#include <vector>

#include "core/json_writer.h"
#include "sync/device_api.h"

namespace kestrum::sync {

std::string icon_upload_body(std::string_view name, std::string_view base64) {
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  w.key("key");
  w.string("app:" + std::string(name));
  w.key("png");
  w.string(base64);
  w.end_object();
  return out;
}

void upload_app_icons(const core::Config& config, const core::AppIconsHandle& icons, std::set<std::string>& sent_icon_names,
                      const HttpClient* client) {
  std::vector<std::pair<std::string, std::string>> collected;
  {
    std::lock_guard lock(icons->mutex);
    std::erase_if(sent_icon_names, [&](const std::string& name) { return !icons->icons.contains(name); });
    for (const auto& [name, url] : icons->icons) {
      if (collected.size() == ICON_UPLOADS_PER_ROUND) break;
      if (!sent_icon_names.contains(name)) collected.emplace_back(name, url);
    }
  }
  const DeviceApi api(client, config.server_url, config.device_token);
  for (const auto& [name, url] : collected) {
    if (!url.starts_with(core::ICON_DATA_URL_PREFIX) || url.size() == core::ICON_DATA_URL_PREFIX.size()) {
      sent_icon_names.insert(name);
      continue;
    }
    const auto result = api.post(ICONS_PATH, icon_upload_body(name, std::string_view(url).substr(core::ICON_DATA_URL_PREFIX.size())));
    if (!result && result.error_text() == word::kOffline) continue;
    sent_icon_names.insert(name);
  }
}

}  // namespace kestrum::sync
