#include "capture/ai_tracking.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/agent_log.h"
#include "core/outbox.h"
#include "capture/active_agent.h"

namespace kestrum {
namespace {

using probes::AiSample;

platform::WallTime whole_seconds(std::int64_t sec) { return platform::WallTime{sec, 0}; }

// The samples of one scan merged per (tool, external id): usage added up, the more active state
// kept, and the first folder, model, title and chat project any of them names.
std::vector<AiSample> merge_samples(std::span<const AiSample> samples) {
  std::vector<AiSample> merged;
  std::unordered_map<AiSessionKey, std::size_t, AiSessionKeyHash> index;
  for (const AiSample& s : samples) {
    auto [it, fresh] = index.try_emplace(AiSessionKey{s.tool, s.external_id}, merged.size());
    if (fresh) {
      merged.push_back(s);
      continue;
    }
    AiSample& m = merged[it->second];
    m.tokens += s.tokens;
    m.cost_usd += s.cost_usd;
    if (static_cast<int>(s.state) < static_cast<int>(m.state)) m.state = s.state;
    if (!m.project_path) m.project_path = s.project_path;
    if (!m.model) m.model = s.model;
    if (!m.title) m.title = s.title;
    if (!m.chat_project_id) m.chat_project_id = s.chat_project_id;
  }
  return merged;
}

void credit(OpenAiSession& session, const AiSample& sample, std::uint64_t elapsed) {
  switch (sample.state) {
    case probes::SampleState::Working:
      session.working_sec += elapsed;
      break;
    case probes::SampleState::Running:
      session.waiting_sec += elapsed;
      break;
    case probes::SampleState::WaitingUser:
      session.waiting_sec += elapsed;
      session.stalled_sec += elapsed;
      break;
  }
  session.tokens += sample.tokens;
  session.cost_usd += sample.cost_usd;
  if (sample.project_path) session.project_path = sample.project_path;
  if (sample.chat_project_id) session.chat_project_id = sample.chat_project_id;
  if (!session.model) session.model = sample.model;
  if (!session.title) session.title = sample.title;
}

// Puts a live copy of a running session into the buffer: it replaces the newest record of the
// same session (tool, external id and start), or is appended.
void put_snapshot(std::vector<AiSessionOut>& buffer, AiSessionOut snapshot) {
  auto same = std::find_if(buffer.rbegin(), buffer.rend(), [&](const AiSessionOut& r) {
    return r.tool == snapshot.tool && r.external_id == snapshot.external_id && r.start == snapshot.start;
  });
  if (same != buffer.rend()) *same = std::move(snapshot);
  else buffer.push_back(std::move(snapshot));
}

void cap_buffer(std::vector<AiSessionOut>& buffer) {
  if (buffer.size() <= AI_SESSION_BUFFER_CAP) return;
  const std::size_t dropped = buffer.size() - AI_SESSION_BUFFER_CAP;
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(dropped));
  agent_log("buffer cap hit: dropped " + std::to_string(dropped) + " oldest AI session(s)");
}

}  // namespace

void buffer_ai_sessions(std::vector<AiSessionOut>& buffer, std::vector<AiSessionOut> sessions) {
  buffer.insert(buffer.end(), std::make_move_iterator(sessions.begin()), std::make_move_iterator(sessions.end()));
  cap_buffer(buffer);
}

bool track_ai_sessions(std::span<const AiSample> samples, bool tracking, bool parked, std::int64_t now_sec,
                       SessionTracking& state, std::vector<AiSessionOut>& buffer) {
  bool changed = false;
  if (!tracking) {
    if (state.previous_tick_tracking) {
      std::vector<AiSessionOut> ended = drain_ai_sessions(state.open_sessions);
      changed = !ended.empty();
      if (changed) buffer_ai_sessions(buffer, std::move(ended));
    }
    state.last_tracking_time.reset();
    state.previous_tick_tracking = false;
    return changed;
  }

  std::uint64_t elapsed = TICK_DEFAULT_CREDIT_SECS;
  if (state.last_tracking_time) {
    const std::int64_t gap = now_sec - *state.last_tracking_time;
    elapsed = static_cast<std::uint64_t>(std::clamp<std::int64_t>(gap, 0, TICK_ELAPSED_CAP_SECS));
  }
  const AiSample* active = pick_active_probe_sample(samples);

  for (const AiSample& sample : merge_samples(samples)) {
    auto [it, fresh] = state.open_sessions.try_emplace(AiSessionKey{sample.tool, sample.external_id});
    OpenAiSession& session = it->second;
    if (fresh) {
      session.tool = sample.tool;
      session.run_id = sample.external_id + "-r" + std::to_string(now_sec);
      session.source = sample.source;
      session.started_at = whole_seconds(now_sec);
    }
    session.last_seen = whole_seconds(now_sec);
    credit(session, sample, elapsed);
  }

  std::vector<AiSessionOut> ended;
  for (auto it = state.open_sessions.begin(); it != state.open_sessions.end();) {
    if (now_sec - it->second.last_seen.sec >= SESSION_END_IDLE_SECS) {
      ended.push_back(ai_session_to_upload(std::move(it->second)));
      it = state.open_sessions.erase(it);
    } else {
      ++it;
    }
  }
  if (!ended.empty()) {
    buffer_ai_sessions(buffer, std::move(ended));
    changed = true;
  }

  if (!parked && active != nullptr) {
    bool snapped = false;
    for (const auto& [key, session] : state.open_sessions) {
      if (session.tool != active->tool || session.project_path != active->project_path) continue;
      if (session.working_sec == 0) continue;
      put_snapshot(buffer, ai_session_to_upload(session));
      snapped = true;
    }
    if (snapped) {
      cap_buffer(buffer);
      changed = true;
    }
  }

  state.last_tracking_time = now_sec;
  state.previous_tick_tracking = true;
  return changed;
}

}  // namespace kestrum
