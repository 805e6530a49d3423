// Keeps the chat-matching project list in step with the server and the `chat_project_matching`
// setting, by one rule for both programs: while the device may talk to the server and matching is
// on, the list is fetched ("/api/devices/projects", `fetch_project_list` of sync/project_list.h,
// handed in by the caller) when none is held, and again once 600 s have passed since the last
// successful fetch; otherwise the list is cleared. The headless run loop calls
// `refresh_chat_projects` on each tracking tick; the desktop's heartbeat thread calls
// `fetch_chat_projects`, which also follows a switch-off in the shared configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "core/config_handle.h"
#include "core/server_records.h"
#include "platform/clock.h"
#include "probes/chat_match.h"

namespace kestrum::capture {

// While a list is held, a new fetch waits this long after the last successful one.
inline constexpr std::uint64_t CHAT_PROJECTS_REFRESH_SECS = 600;

// Fetches the list with the server URL and device token of a configuration copy: the list, or the
// result word of the failure ("offline", "unpaired", "signed_out", "server").
using ProjectListFetch = std::function<Result<std::vector<core::ProjectTerms>>(const core::Config& copy)>;

// One refresh at `now` (monotonic). `fetched_at`: the caller's record of the last successful
// fetch, unset at first. `copy`: the configuration as the caller holds it. `allowed`: the device
// may talk to the server (paired and not parked). A failed fetch is logged as
// "chat project matching: project list fetch failed: <word>" and keeps any list held; a record
// from after `now` (a clock gone back) does not count as fresh.
void refresh_chat_projects(std::optional<platform::MonotonicInstant>& fetched_at,
                           const probes::ChatProjects& projects, const core::Config& copy, bool allowed,
                           platform::MonotonicInstant now, const ProjectListFetch& fetch);

struct ChatProjectsRefreshEnv {
  const platform::Clock* clock = &platform::system_clock();
  ProjectListFetch fetch;  // the program's: `fetch_project_list` on api_http_client()
};

// The desktop's refresh on the heartbeat thread: `refresh_chat_projects` on the clock's monotonic
// time, then a read of the shared configuration's `chat_project_matching`, clearing the list when
// it is off, so a switch-off during the fetch never leaves a fetched list behind.
void fetch_chat_projects(std::optional<platform::MonotonicInstant>& fetched_at, const probes::ChatProjects& projects,
                         const core::ConfigHandle& config, const core::Config& copy, bool allowed,
                         const ChatProjectsRefreshEnv& env);

}  // namespace kestrum::capture
