// The frontend commands that ask the server or the system, as plain functions over the shared
// handles: the command dispatch reads the arguments, runs these on its blocking pool and answers
// the JSON value or the error text they return (a failed background task answers "offline",
// except for `capture_support`, which answers `capture_support_failed()`).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/config_handle.h"
#include "core/today.h"
#include "platform/clock.h"
#include "platform/local_zone.h"
#include "sync/http_client.h"
#include "sync/project_prompt.h"

namespace kestrum::sync {

inline constexpr std::string_view PROJECT_PROMPT_PATH = "/api/extension/project-prompt";
inline constexpr std::string_view OVERRIDES_PATH = "/api/desktop/overrides";

// `answer_project_prompt`: POST {"accept":..,"id":..} with the bearer token on `client` (the
// device-API client; nullptr: "offline"). Answers the success word ("taken" on 409, the reply's
// string "status", else "accepted") as a JSON string, or "unpaired", "offline", "signed_out",
// "server". Every success but "taken" removes the pending prompt with the same id.
Result<nlohmann::json> answer_project_prompt(const core::ConfigHandle& config, const ProjectPromptHandle& prompt,
                                             const HttpClient* client, std::string_view id, bool accept);

// `correct_activity`: POSTs `body` unchanged (objects with their keys in order) to
// "/api/desktop/overrides" through `device_api_send`; answers null, or the result word. In test
// mode answers null and sends nothing.
Result<nlohmann::json> correct_activity(const core::ConfigHandle& config, bool test_mode, const HttpClient* client,
                                        const nlohmann::json& body);

// `capture_support`: X11 capture needs no permission or setup here.
nlohmann::json capture_support();
// What `capture_support` answers when its check could not run.
nlohmann::json capture_support_failed();

// `install_gnome_extension`: nothing to install for an X11 session; always the error.
Result<nlohmann::json> install_gnome_extension();

// The handles and services `session_detail` uses.
struct SessionDetailContext {
  core::ConfigHandle config;
  core::SessionHandle session;
  core::TodayHandle today;
  bool test_mode = false;
  const HttpClient* client = nullptr;  // the device-API client; nullptr: "offline"
  const platform::Clock* clock = nullptr;
  const platform::LocalZone* zone = nullptr;
  // The tray's server-locale slot (none: the UI's locale applies again).
  std::function<void(std::optional<std::string>)> set_tray_locale;
};

// `session_detail`: the server's view of the session since `since_ms` (else the session's start,
// else an hour ago) and of today, answered as it came; the reply's "locale" goes to the tray and,
// for a call with `since_ms`, its totals to today's counters. In test mode a fixed demonstration
// object and nothing else.
Result<nlohmann::json> session_detail(const SessionDetailContext& context, std::optional<std::int64_t> since_ms,
                                      const std::vector<std::string>& have_icons);

}  // namespace kestrum::sync
