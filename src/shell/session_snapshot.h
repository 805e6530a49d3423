// The picture of the live tracking session that the status reply, the heartbeat and the browser
// extension's state routes show: a state word, the session's start, the current application, the
// streak and a 30-minute activity wave. Computed on demand from `SessionState`, never stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/config.h"
#include "shell/status_json.h"
#include "core/today.h"
#include "platform/clock.h"

namespace kestrum::shell {

// Input seen within this many seconds keeps a tracking session "active".
inline constexpr std::int64_t SESSION_IDLE_AFTER_SECS = 60;

// The state word, times and wave at `now` (Unix seconds). `tracking`: the caller's tracking flag;
// `pause`: the configuration's pause. The caller holds the session lock.
SessionSnapshot snapshot_session(const core::SessionState& session, std::int64_t now, bool tracking,
                                 const std::optional<core::Pause>& pause);

// {"state": word, "until": end of the pause or null} for the configuration copy `config`, taking
// the session lock itself (never while the config lock is held).
std::string tracking_state_json(const core::SessionHandle& session, const core::Config& config,
                                const platform::Clock& clock = platform::default_clock());

}  // namespace kestrum::shell
