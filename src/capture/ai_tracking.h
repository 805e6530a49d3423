// AI-session tracking, the rules both programs keep their sessions by: the samples of a tick are
// merged per conversation (tool, external id); each conversation has one open session, credited
// with the tick's time as working, waiting or stalled and with the samples' tokens and cost; a
// session ends once its conversation has gone unseen for two minutes. The headless run loop
// (headless/session_tracking.h) and the desktop's AI-session collector
// (capture/ai_session_collector.h) each drive an `AiSessionTracker` with their own samples and
// keep what is theirs: the headless live snapshots and buffer, the desktop's screen, process and
// web samples, its per-chat extension seconds and today's AI time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "capture/ai_session.h"
#include "core/records.h"
#include "platform/clock.h"
#include "probes/probe.h"

namespace kestrum::capture {

// Seconds credited on a tick that follows no tick (at start, and after the sessions were drained).
inline constexpr std::uint64_t AI_FIRST_TICK_SECS = 30;
// Most seconds credited for one tick (a suspended machine, a slow tick).
inline constexpr std::uint64_t AI_TICK_MAX_SECS = 120;
// A session ends once this many whole seconds have passed since its conversation was last seen.
inline constexpr std::int64_t AI_SESSION_END_SECS = 120;

// Seconds some conversations worked in one tick by their own count, by the key of their session.
using AiWorkedSecs = std::unordered_map<AiSessionKey, std::uint64_t, AiSessionKeyHash>;

// The samples of one tick merged per (tool, external id), in the order each pair first appears.
// The first sample of a pair stays whole (its elapsed time, `active` flag and source); each later
// one adds its tokens and cost, lowers the state to its own when that is lower (Working <
// WaitingUser < Running, so Working wins), and fills the project folder, model, title and chat
// project where the kept sample names none.
std::vector<probes::AiSample> merge_ai_samples(std::vector<probes::AiSample> samples);

class AiSessionTracker {
 public:
  // `reserve`: room for that many sessions from the start (the table keeps its storage).
  explicit AiSessionTracker(std::size_t reserve = 0);

  // The seconds a tick at `at` credits: AI_FIRST_TICK_SECS when no tick came before it, else the
  // whole seconds since the previous tick held within 0..AI_TICK_MAX_SECS (a clock gone back
  // credits 0).
  std::uint64_t credit_at(platform::WallTime at) const;

  // One tick at `at` over merged samples. Each finds the open session of its pair or opens one
  // (`run_id` "<external id>-r<Unix seconds of at>", the sample's tool and source, started and
  // last seen at `at`); a probe sample makes the session a probe session; the session is last seen
  // at `at` and credited `credit` by the sample's state (Working: working; WaitingUser: waiting
  // and stalled; Running: waiting), unless `worked` holds seconds for its pair, which are credited
  // as working instead (and used up). Tokens and cost add up; the project folder and chat project
  // follow the newest sample that names one, the model and title the first. Then every session
  // unseen for AI_SESSION_END_SECS whole seconds ends. Answers the ended sessions' records; `at`
  // becomes the previous tick.
  std::vector<core::AiSessionOut> tick(std::vector<probes::AiSample> merged, platform::WallTime at, std::uint64_t credit,
                                 AiWorkedSecs* worked = nullptr);

  // Ends the open session of one pair now; none when there is none.
  std::optional<core::AiSessionOut> end_session(const AiSessionKey& key);

  // Ends every open session (the table keeps its storage) and forgets the previous tick, so the
  // next tick credits AI_FIRST_TICK_SECS. Answers the records in the table's order.
  std::vector<core::AiSessionOut> drain();

  const AiSessionTable& sessions() const { return table_; }

 private:
  AiSessionTable table_;
  std::optional<platform::WallTime> previous_;
};

}  // namespace kestrum::capture
