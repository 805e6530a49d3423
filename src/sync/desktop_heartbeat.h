// The desktop agent's heartbeat thread: every 30 seconds (longer while the server cannot be
// reached) it posts the tracking state to "/api/desktop/heartbeat" and applies the reply in a
// fixed order: remote commands, the proposed project, the tray locale, the server's pause; then
// it clears the pause change the server has now seen, flushes telemetry, and uploads new
// application icons. The chat-project refresh gets its turn every round.
//
// The remote commands and the pause change `Config` through `apply_tracking_change`: one config
// lock, a save when anything changed, and the live session's times cleared whenever tracking is
// off afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/config_handle.h"
#include "core/server_records.h"
#include "core/today.h"
#include "platform/clock.h"
#include "sync/app_icons_upload.h"
#include "sync/connect.h"
#include "sync/http_client.h"
#include "sync/project_prompt.h"
#include "core/shared_flag.h"
#include "sync/telemetry.h"

namespace kestrum::sync::desktop {

inline constexpr std::uint64_t HEARTBEAT_INTERVAL_SECS = 30;
inline constexpr std::uint64_t HEARTBEAT_OFFLINE_BACKOFF_MAX_SECS = 90;
inline constexpr std::uint64_t HEARTBEAT_BACKOFF_FLOOR_SECS = 15;
inline constexpr std::size_t HEARTBEAT_APP_MAX_CHARS = 200;
inline constexpr std::size_t HEARTBEAT_TITLE_MAX_CHARS = 500;
inline constexpr std::size_t HEARTBEAT_LOCALE_MAX_BYTES = 16;

// What the heartbeat reports of the tracking session (from the session snapshot).
struct HeartbeatTracking {
  std::string state;                  // "active", "idle", "off", "paused" or "stopped"
  std::optional<std::int64_t> until;  // end of the pause the snapshot carries
  std::optional<std::string> current_app;
  std::optional<std::string> current_title;
};

// The handles the thread works on.
struct HeartbeatHandles {
  core::ConfigHandle config;
  core::SessionHandle session;
  core::AppIconsHandle app_icons;
  core::SharedFlag running;
  core::SharedFlag auth_failed;
  ProjectPromptHandle project_prompt;
  ConnectStateHandle connect_state;
};

// What the round calls outside this module.
struct HeartbeatServices {
  const HttpClient* client = nullptr;  // the device-API client; nullptr: every request "offline"
  const platform::Clock* clock = nullptr;
  // The tracking state at `now` (Unix seconds) for the round's configuration copy; takes the
  // session lock itself.
  std::function<HeartbeatTracking(std::int64_t now, const core::Config& copy)> tracking;
  // The chat-project refresh's turn (it keeps its own last-fetch time and list).
  std::function<void(const core::Config& copy, bool allowed)> fetch_chat_projects;
  // The tray's server-locale slot (none clears it).
  std::function<void(std::optional<std::string>)> set_tray_locale;
  TelemetryBuffer* telemetry = nullptr;  // nullptr: the process's buffer
};

// What the thread keeps for its whole life.
struct HeartbeatState {
  std::uint64_t backoff = 0;
  std::vector<std::string> done_ids;
  std::set<std::string> sent_icon_names;
};

// The request body: {"state","until","app","title","done"[,"pauseChange"]}, compact; app and
// title only while active or idle, cut to 200 and 500 characters.
std::string heartbeat_body(const HeartbeatTracking& tracking, std::span<const std::string> done_ids,
                           const std::optional<core::PauseChange>& pause_change);

// The wait before a round: 30 s, or 30 + backoff + a jitter of up to half the backoff.
std::chrono::seconds heartbeat_wait(const HeartbeatState& state, const platform::Clock& clock);

// One round after its wait (steps from the configuration copy to the icon upload).
void heartbeat_round(const HeartbeatHandles& handles, const HeartbeatServices& services, HeartbeatState& state);

// The thread body: the chat-project refresh once at start, then wait and round until `running`
// is found clear (or `stop`, when given, was requested).
void heartbeat_loop(const HeartbeatHandles& handles, const HeartbeatServices& services,
                    platform::StopRequest* stop = nullptr);

// ---- remote commands and the server's pause ----------------------------------------------------

// Applies `change` under the config lock, saves when the configuration changed, and clears the
// session's start, last activity and streak when tracking is off afterwards.
void apply_tracking_change(const core::ConfigHandle& config, const core::SessionHandle& session,
                           const std::function<void(core::Config&)>& change);

// Runs the reply's commands in order ("start" ends a wait for a start or a local stop; other
// kinds are only acknowledged) and answers every id for the next "done". A start that was applied
// turns the connect state "done" into "idle".
std::vector<std::string> apply_remote_commands(const HeartbeatHandles& handles, std::span<const core::Command> commands);

// The server's pause (null: none) is applied unless the pending pause change differs from the
// one the heartbeat carried, the device waits for a start, or it was stopped locally.
void apply_reply_pause(const HeartbeatHandles& handles, const core::ReplyPause& pause,
                       const std::optional<core::PauseChange>& sent);

// After a reply was read: the pending change goes when it is still the one that was sent.
void clear_sent_pause_change(const core::ConfigHandle& config, const core::PauseChange& sent);

}  // namespace kestrum::sync::desktop
