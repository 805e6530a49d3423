#include "capture/ai_session.h"

#include <utility>

#include "core/time_format.h"

namespace kestrum::capture {

core::AiSessionOut ai_session_to_upload(OpenAiSession session) {
  core::AiSessionOut out;
  out.tool = std::move(session.tool);
  out.start = core::format_rfc3339_utc(session.started_at.sec, session.started_at.nsec);
  out.end = core::format_rfc3339_utc(session.last_seen.sec, session.last_seen.nsec);
  out.working_sec = session.working_sec;
  out.waiting_sec = session.waiting_sec;
  out.stalled_sec = session.stalled_sec;
  out.source = std::string(session.source);
  out.external_id = std::move(session.run_id);
  out.project_path = std::move(session.project_path);
  out.model = std::move(session.model);
  if (session.tokens != 0) out.tokens = session.tokens;
  if (session.cost_usd > 0) out.cost_usd = session.cost_usd;  // false for NaN too
  out.title = std::move(session.title);
  out.chat_project_id = std::move(session.chat_project_id);
  return out;
}

std::vector<core::AiSessionOut> drain_ai_sessions(AiSessionTable& table) {
  std::vector<core::AiSessionOut> out;
  out.reserve(table.size());
  for (auto& [key, session] : table) out.push_back(ai_session_to_upload(std::move(session)));
  table.clear();
  return out;
}

}  // namespace kestrum::capture
