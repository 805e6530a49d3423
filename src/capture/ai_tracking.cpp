#include "capture/ai_tracking.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kestrum::capture {

using probes::AiSample;
using probes::SampleState;

std::vector<AiSample> merge_ai_samples(std::vector<AiSample> samples) {
  std::vector<AiSample> merged;
  merged.reserve(samples.size());
  std::unordered_map<AiSessionKey, std::size_t, AiSessionKeyHash> index;
  for (AiSample& s : samples) {
    auto [it, fresh] = index.try_emplace(AiSessionKey{s.tool, s.external_id}, merged.size());
    if (fresh) {
      merged.push_back(std::move(s));
      continue;
    }
    AiSample& kept = merged[it->second];
    kept.tokens += s.tokens;
    kept.cost_usd += s.cost_usd;
    if (s.state < kept.state) kept.state = s.state;
    if (!kept.project_path) kept.project_path = std::move(s.project_path);
    if (!kept.model) kept.model = std::move(s.model);
    if (!kept.title) kept.title = std::move(s.title);
    if (!kept.chat_project_id) kept.chat_project_id = std::move(s.chat_project_id);
  }
  return merged;
}

AiSessionTracker::AiSessionTracker(std::size_t reserve) {
  if (reserve > 0) table_.reserve(reserve);
}

std::uint64_t AiSessionTracker::credit_at(platform::WallTime at) const {
  if (!previous_) return AI_FIRST_TICK_SECS;
  const std::int64_t secs = platform::whole_secs_between(*previous_, at);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(secs, 0, AI_TICK_MAX_SECS));
}

std::vector<core::AiSessionOut> AiSessionTracker::tick(std::vector<AiSample> merged, platform::WallTime at,
                                                 std::uint64_t credit, AiWorkedSecs* worked) {
  for (AiSample& s : merged) {
    AiSessionKey key{s.tool, s.external_id};
    auto [it, opened] = table_.try_emplace(key);
    OpenAiSession& session = it->second;
    if (opened) {
      session.tool = s.tool;
      session.run_id = s.external_id + "-r" + std::to_string(at.sec);
      session.source = s.source;
      session.started_at = at;
    }
    if (s.source == "probe") session.source = "probe";
    session.last_seen = at;
    std::optional<std::uint64_t> own;
    if (worked != nullptr) {
      if (auto f = worked->find(key); f != worked->end()) {
        own = f->second;
        worked->erase(f);
      }
    }
    if (own) {
      session.working_sec += *own;
    } else {
      switch (s.state) {
        case SampleState::Working: session.working_sec += credit; break;
        case SampleState::WaitingUser:
          session.waiting_sec += credit;
          session.stalled_sec += credit;
          break;
        case SampleState::Running: session.waiting_sec += credit; break;
      }
    }
    session.tokens += s.tokens;
    session.cost_usd += s.cost_usd;
    if (s.project_path) session.project_path = std::move(s.project_path);
    if (s.chat_project_id) session.chat_project_id = std::move(s.chat_project_id);
    if (!session.model) session.model = std::move(s.model);
    if (!session.title) session.title = std::move(s.title);
  }

  std::vector<core::AiSessionOut> ended;
  for (auto it = table_.begin(); it != table_.end();) {
    if (platform::whole_secs_between(it->second.last_seen, at) >= AI_SESSION_END_SECS) {
      ended.push_back(ai_session_to_upload(std::move(it->second)));
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  previous_ = at;
  return ended;
}

std::optional<core::AiSessionOut> AiSessionTracker::end_session(const AiSessionKey& key) {
  auto found = table_.find(key);
  if (found == table_.end()) return std::nullopt;
  core::AiSessionOut out = ai_session_to_upload(std::move(found->second));
  table_.erase(found);
  return out;
}

std::vector<core::AiSessionOut> AiSessionTracker::drain() {
  previous_.reset();
  return drain_ai_sessions(table_);
}

}  // namespace kestrum::capture
