// Application icons for the server: the capture side collects each foreground application's icon
// as a PNG data URL; the heartbeat thread uploads a few per round to "/api/desktop/icons", each
// once per run, under the key "app:" + the application name.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "core/app_icon_map.h"
#include "core/config.h"
#include "sync/http_client.h"

namespace kestrum::sync {

inline constexpr std::size_t ICON_UPLOADS_PER_ROUND = 5;
inline constexpr std::string_view ICONS_PATH = "/api/desktop/icons";

// {"key":"app:<name>","png":"<base64>"}
std::string icon_upload_body(std::string_view name, std::string_view base64);

// One round: forgets sent names whose icons left the map, then tries up to
// ICON_UPLOADS_PER_ROUND icons not yet dealt with. A data URL that is not a non-empty PNG one is
// given up unsent; an answered request (any status) marks the icon dealt with; "offline" leaves
// it for a later round.
void upload_app_icons(const core::Config& config, const core::AppIconsHandle& icons, std::set<std::string>& sent_icon_names,
                      const HttpClient* client);

}  // namespace kestrum::sync
