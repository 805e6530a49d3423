// The `get_status` answer both frontend views poll: the tracking state, today's counters, the
// live session, the browser-extension hints and the project prompt, gathered under short locks
// in a fixed order and written as one compact JSON object.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app_state.h"
#include "shell/tray_locale.h"

namespace kestrum::shell {

// Contact of the browser extension counts for this long.
inline constexpr std::int64_t EXTENSION_ACTIVE_SECS = 150;
// An AI tool counts as active for this long after its last activity.
inline constexpr std::int64_t AI_ACTIVE_SECS = 60;

// Lock order: config, then session, each alone; then segments, AI sessions, connect state, app
// icons and project prompt held together in this order, the tray locale inside them.
std::string status_payload(const AppState& state, std::int64_t now, const TrayLocale& locale,
                           const std::function<bool(std::string_view)>& is_browser_app);

}  // namespace kestrum::shell
