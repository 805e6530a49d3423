// The headless agent's AI-session tracking (tick step 4): the tick's probe samples go through the
// shared tracker of capture/ai_tracking.h, ended sessions into the upload buffer. What is the
// headless agent's own: while an agent works, a copy of its running session goes into the buffer
// on every tick so the server sees it grow; a tick that does not track ends every open session;
// the buffer holds at most AI_SESSION_BUFFER_CAP records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture/ai_tracking.h"
#include "core/records.h"
#include "probes/probe.h"

namespace kestrum::headless {

// The run loop's open sessions. Times are whole Unix seconds (UTC).
struct SessionTracking {
  capture::AiSessionTracker tracker;
};

// One tick at `now_sec` (`tracking` as the heartbeat reply left it). Ends sessions into `buffer`,
// adds live snapshots of the active agent's working sessions unless `parked`, and on a tick that
// does not track ends every open session (the next tracking tick credits AI_FIRST_TICK_SECS).
// Answers whether `buffer` changed.
bool track_ai_sessions(std::span<const probes::AiSample> samples, bool tracking, bool parked, std::int64_t now_sec,
                       SessionTracking& state, std::vector<core::AiSessionOut>& buffer);

// Appends `sessions` to the buffer and drops the oldest records beyond AI_SESSION_BUFFER_CAP,
// logging how many went.
void buffer_ai_sessions(std::vector<core::AiSessionOut>& buffer, std::vector<core::AiSessionOut> sessions);

}  // namespace kestrum::headless
