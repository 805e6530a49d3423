// Keeps the chat-matching project list in step with the server and the `chat_project_matching`
// setting: while the device may talk to the server and matching is on, the list is fetched from
// "/api/devices/projects" (again once 600 s have passed since the last successful fetch) and
// handed to the probes; otherwise the list is cleared. Runs on the heartbeat thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/config_handle.h"
#include "platform/clock.h"
#include "probes/chat_match.h"

namespace kestrum {

class HttpClient;

inline constexpr std::uint64_t CHAT_PROJECTS_REFRESH_SECS = 600;

struct ChatProjectsRefreshEnv {
  const platform::Clock* clock = &platform::system_clock();
  // The device-API client; nullptr when it could not be built. Defaults to api_http_client().
  std::function<const HttpClient*()> api_client;
};

// `fetched_at`: the caller's record of the last successful fetch (monotonic), unset at first.
// `copy`: the configuration the caller copied this cycle. `allowed`: the caller's verdict that the
// device may talk to the server (paired and not parked). A failed fetch is logged as
// "chat project matching: project list fetch failed: <word>" and keeps any list held. Every call
// ends by reading the shared configuration's `chat_project_matching` and clearing the list when it
// is off, so a switch-off during the fetch never leaves a fetched list behind.
void fetch_chat_projects(std::optional<platform::MonotonicInstant>& fetched_at, const probes::ChatProjects& projects,
                         const ConfigHandle& config, const Config& copy, bool allowed,
                         const ChatProjectsRefreshEnv& env = {});

}  // namespace kestrum
