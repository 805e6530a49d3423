// The exact texts the headless agent sends and stores for a list of records, written the way the
// ingest body and the spill file lay them out, for comparing against what a test saw.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "core/records.h"

namespace kestrum::headless::test {

inline std::string records_text(std::span<const Segment> segments, std::string_view sessions_key,
                                std::span<const AiSessionOut> sessions) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  serialize_segments(w, segments);
  serialize_ai_sessions(w, sessions_key, sessions);
  w.end_object();
  return out;
}

// The body of one ingest chunk of AI sessions.
inline std::string ingest_body(std::span<const AiSessionOut> sessions) {
  return records_text({}, "aiSessions", sessions);
}

// The content of pending-upload.json.
inline std::string spill_text(std::span<const Segment> segments, std::span<const AiSessionOut> sessions) {
  return records_text(segments, "ai_sessions", sessions);
}

}  // namespace kestrum::headless::test
