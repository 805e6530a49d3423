// Records the agent reads from its server's replies and from the browser extension's reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_record.h"
#include "base/result.h"

namespace kestrum::core {

// One remote command of a heartbeat reply; the heartbeat acts on the kind "start".
struct Command {
  std::string id;
  std::string kind;
  std::optional<std::uint32_t> minutes;
  friend bool operator==(const Command&, const Command&) = default;
};

// A project the server proposes to track; shown to the frontend as it came.
struct ProjectPrompt {
  std::string id;
  std::string name;
  friend bool operator==(const ProjectPrompt&, const ProjectPrompt&) = default;
};

// One project that chat matching can assign AI chats to.
struct ProjectTerms {
  std::string id;
  std::string name;
  bool personal = false;
  std::vector<std::string> keywords;
  std::vector<std::string> title_terms;  // key "titleTerms"
  friend bool operator==(const ProjectTerms&, const ProjectTerms&) = default;
};

// The server's pause in a heartbeat reply: when it began and, for a timed pause, when it ends
// (Unix seconds); `source` says who paused.
struct WirePause {
  std::int64_t at = 0;
  std::optional<std::int64_t> until;
  std::string source;
  friend bool operator==(const WirePause&, const WirePause&) = default;
};

// The "pause" member of a heartbeat reply, which tells three cases apart: the reply says nothing
// about the pause (absent), there is no pause (null), or the server's pause.
struct ReplyPause {
  enum class Kind : std::uint8_t { kAbsent, kNull, kPause };
  Kind kind = Kind::kAbsent;
  WirePause pause;  // kPause only
  friend bool operator==(const ReplyPause&, const ReplyPause&) = default;
};

// The reply of POST "/api/desktop/heartbeat". Unknown keys are skipped; one of these given twice
// makes the reply unreadable.
struct HeartbeatResponse {
  std::vector<Command> commands;
  std::optional<ProjectPrompt> prompt;
  ReplyPause pause;
  std::optional<std::string> locale;
};

// The reply of GET "/api/devices/projects".
struct ProjectsResponse {
  std::vector<ProjectTerms> projects;
};

// The productive part of today's totals.
struct SplitRaw {
  std::optional<double> productive;  // seconds
  friend bool operator==(const SplitRaw&, const SplitRaw&) = default;
};

// An AI chat the browser extension sees in a web page ("external_id" in snake case, the rest in
// camel case, as the extension writes them).
struct WebAiObservation {
  std::string tool;
  std::string external_id;
  std::string state;
  std::optional<std::string> title;
  std::optional<std::uint64_t> elapsed_sec;       // "elapsedSec"
  std::optional<std::string> chat_project_id;     // "chatProjectId"
  friend bool operator==(const WebAiObservation&, const WebAiObservation&) = default;
};

const json::RecordSpec<Command>& record_spec(std::type_identity<Command>);
const json::RecordSpec<ProjectPrompt>& record_spec(std::type_identity<ProjectPrompt>);
const json::RecordSpec<WebAiObservation>& record_spec(std::type_identity<WebAiObservation>);
const json::RecordSpec<ProjectTerms>& record_spec(std::type_identity<ProjectTerms>);
const json::RecordSpec<ProjectsResponse>& record_spec(std::type_identity<ProjectsResponse>);
const json::RecordSpec<WirePause>& record_spec(std::type_identity<WirePause>);
const json::RecordSpec<HeartbeatResponse>& record_spec(std::type_identity<HeartbeatResponse>);

// Readers of the text being parsed; on an error the reader holds it and `out` is to be discarded.
bool deserialize_command(json::Reader& r, Command& out);
// null: no prompt.
bool deserialize_project_prompt(json::Reader& r, std::optional<ProjectPrompt>& out);
// Reads the array that is the value of "projects".
bool deserialize_project_terms(json::Reader& r, std::vector<ProjectTerms>& out);
// null: no observation.
bool deserialize_web_ai_observation(json::Reader& r, std::optional<WebAiObservation>& out);
// Reads the value of a heartbeat reply's "pause" member: null, or a `WirePause` (with or without
// its end). The record reader calls it through `read_value`; a reply without the member keeps
// ReplyPause::Kind::kAbsent.
bool read_wire_pause(json::Reader& r, ReplyPause& out);
bool read_value(json::Reader& r, ReplyPause& out);
void write_value(json::Writer& w, const ReplyPause& value);  // null unless a pause

// Reads the "split" member of today's totals from the reply already parsed as a generic value.
// Keys other than "productive" are ignored; errors carry no position.
Result<SplitRaw> deserialize_split_raw(const nlohmann::json& value);

}  // namespace kestrum::core
