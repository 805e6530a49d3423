#include "headless/session_tracking.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "capture/active_agent.h"
#include "core/agent_log.h"
#include "core/outbox.h"

namespace kestrum::headless {
namespace {

using probes::AiSample;

// Puts a live copy of a running session into the buffer: it replaces the newest record of the
// same session (tool, external id and start), or is appended.
void put_snapshot(std::vector<core::AiSessionOut>& buffer, core::AiSessionOut snapshot) {
  auto same = std::find_if(buffer.rbegin(), buffer.rend(), [&](const core::AiSessionOut& r) {
    return r.tool == snapshot.tool && r.external_id == snapshot.external_id && r.start == snapshot.start;
  });
  if (same != buffer.rend()) *same = std::move(snapshot);
  else buffer.push_back(std::move(snapshot));
}

void cap_buffer(std::vector<core::AiSessionOut>& buffer) {
  if (buffer.size() <= core::AI_SESSION_BUFFER_CAP) return;
  const std::size_t dropped = buffer.size() - core::AI_SESSION_BUFFER_CAP;
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(dropped));
  core::agent_log("buffer cap hit: dropped " + std::to_string(dropped) + " oldest AI session(s)");
}

}  // namespace

void buffer_ai_sessions(std::vector<core::AiSessionOut>& buffer, std::vector<core::AiSessionOut> sessions) {
  buffer.insert(buffer.end(), std::make_move_iterator(sessions.begin()), std::make_move_iterator(sessions.end()));
  cap_buffer(buffer);
}

bool track_ai_sessions(std::span<const AiSample> samples, bool tracking, bool parked, std::int64_t now_sec,
                       SessionTracking& state, std::vector<core::AiSessionOut>& buffer) {
  if (!tracking) {
    // Sessions are open only after a tracking tick, so later ticks that do not track end nothing.
    std::vector<core::AiSessionOut> ended = state.tracker.drain();
    if (ended.empty()) return false;
    buffer_ai_sessions(buffer, std::move(ended));
    return true;
  }

  const platform::WallTime now{now_sec, 0};
  const std::uint64_t credit = state.tracker.credit_at(now);
  const AiSample* active = capture::pick_active_probe_sample(samples);  // among the samples as scanned

  bool changed = false;
  std::vector<core::AiSessionOut> ended = state.tracker.tick(
      capture::merge_ai_samples(std::vector<AiSample>(samples.begin(), samples.end())), now, credit);
  if (!ended.empty()) {
    buffer_ai_sessions(buffer, std::move(ended));
    changed = true;
  }

  if (!parked && active != nullptr) {
    bool snapped = false;
    for (const auto& [key, session] : state.tracker.sessions()) {
      if (session.tool != active->tool || session.project_path != active->project_path) continue;
      if (session.working_sec == 0) continue;
      put_snapshot(buffer, capture::ai_session_to_upload(session));
      snapped = true;
    }
    if (snapped) {
      cap_buffer(buffer);
      changed = true;
    }
  }
  return changed;
}

}  // namespace kestrum::headless
