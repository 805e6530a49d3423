// Records for tests: probe samples, a list of finished AI sessions, and the exact texts the agents send and
// store for a list of records, written the way the ingest body and the spill file lay them out,
// for comparing against what a test saw.
#pragma once

#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json_writer.h"
#include "core/records.h"
#include "probes/probe.h"

namespace kestrum::test {

// A probe sample of a session working now (state Working, active), as the active-agent choice and
// session tracking see one.
inline probes::AiSample working_sample(std::string tool, std::string external_id,
                                       std::optional<std::string> project_path, std::uint64_t tokens = 0) {
  probes::AiSample s;
  s.tool = std::move(tool);
  s.external_id = std::move(external_id);
  s.project_path = std::move(project_path);
  s.tokens = tokens;
  s.state = probes::SampleState::Working;
  s.active = true;
  return s;
}

// A heartbeat reply of `n` commands of `kind` whose ids are "c0", "c1" ...
inline std::string heartbeat_reply_with_commands(std::size_t n, std::string_view kind = "noop") {
  std::string body = R"({"commands":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":"c)" + std::to_string(i) + R"(","kind":")";
    body += kind;
    body += R"("})";
  }
  return body + "]}";
}

// `n` finished AI sessions of "codex" from the probes, each of one minute on 2026-01-01 with no
// usage; the external ids are `id_prefix` followed by 0, 1, 2 ...
inline std::vector<core::AiSessionOut> session_records(std::size_t n, std::string_view id_prefix = "s") {
  std::vector<core::AiSessionOut> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].tool = "codex";
    out[i].start = "2026-01-01T00:00:00+00:00";
    out[i].end = "2026-01-01T00:01:00+00:00";
    out[i].source = "probe";
    out[i].external_id = std::string(id_prefix) + std::to_string(i);
  }
  return out;
}

inline std::string records_text(std::span<const core::Segment> segments, std::string_view sessions_key,
                                std::span<const core::AiSessionOut> sessions) {
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  core::serialize_segments(w, segments);
  core::serialize_ai_sessions(w, sessions_key, sessions);
  w.end_object();
  return out;
}

// The body of one ingest chunk of AI sessions.
inline std::string ingest_body(std::span<const core::AiSessionOut> sessions) {
  return records_text({}, "aiSessions", sessions);
}

// The content of pending-upload.json.
inline std::string spill_text(std::span<const core::Segment> segments, std::span<const core::AiSessionOut> sessions) {
  return records_text(segments, "ai_sessions", sessions);
}

}  // namespace kestrum::test
