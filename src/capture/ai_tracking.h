// AI-session tracking of the headless agent: the tick's probe samples become AI sessions. One
// session stays open per conversation and is credited with the tick's time as working, waiting or
// stalled, and with the samples' tokens and cost; it ends once its conversation has gone unseen
// for two minutes (or tracking stops) and then goes into the upload buffer. While an agent works,
// a copy of its running session goes into the buffer on every tick, so the server sees it grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/ai_session.h"
#include "core/records.h"
#include "probes/probe.h"

namespace kestrum {

// Seconds credited on a tracking tick that follows no tracking tick.
inline constexpr std::uint64_t TICK_DEFAULT_CREDIT_SECS = 30;
// Most seconds credited for one tick (a suspended machine, a slow tick).
inline constexpr std::uint64_t TICK_ELAPSED_CAP_SECS = 120;
// A session ends once this many whole seconds have passed since its conversation was last seen.
inline constexpr std::int64_t SESSION_END_IDLE_SECS = 120;

// The run loop's session state. Times are whole Unix seconds (UTC).
struct SessionTracking {
  // Open sessions by (tool, the sample's external id). An `OpenAiSession`'s `run_id` is the
  // uploaded external id: the sample's, "-r" and the session's start; `started_at` is its start.
  AiSessionTable open_sessions;
  std::optional<std::int64_t> last_tracking_time;  // the last tracking tick
  bool previous_tick_tracking = true;
};

// One tick of tracking (`tracking` as the heartbeat reply left it). Ends sessions into `buffer`,
// adds live snapshots of the active agent's working sessions unless `parked`, and on a tick that
// does not track ends every open session. Answers whether `buffer` changed.
bool track_ai_sessions(std::span<const probes::AiSample> samples, bool tracking, bool parked, std::int64_t now_sec,
                       SessionTracking& state, std::vector<AiSessionOut>& buffer);

// Appends `sessions` to the buffer and drops the oldest records beyond AI_SESSION_BUFFER_CAP,
// logging how many went.
void buffer_ai_sessions(std::vector<AiSessionOut>& buffer, std::vector<AiSessionOut> sessions);

}  // namespace kestrum
