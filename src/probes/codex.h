// The codex probe: Codex's session logs, one JSON Lines file per session anywhere below
// ~/.codex/sessions, each line an object whose "type" names the record and whose "payload" holds
// it. Logs are followed with the session-file watcher; the samples carry the last speaker's state,
// the working folder's project, the model and the chat-matched project, never usage.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probes/chat_log.h"
#include "probes/jsonl_watch.h"
#include "probes/probe.h"
#include "probes/probe_env.h"
#include "probes/session_files.h"

namespace kestrum::probes {

// The folders that hold live logs are searched for at most this many levels below the root.
inline constexpr std::uint32_t CODEX_SEARCH_DEPTH = 5;

// The path texts of tool-call arguments: each of the five fields that holds a JSON string.
inline std::vector<std::string> tool_path_texts(const ToolPathArgs& args) { return args.path_texts(); }

// Reads one Codex log line: the speaker ("/payload/role" of a "response_item", else its payload
// type; the payload type of an "event_msg"; else the record type), the working folder and model
// ("/payload/..." when present, else the line's own), and the paths a "function_call" names in its
// arguments text. User and agent messages vote with a vote context. nullopt when not JSON.
std::optional<ParsedChatLine> parse_codex_line(std::string_view line, std::optional<ChatVoteContext> votes);

class CodexProbe final : public Probe {
 public:
  CodexProbe(std::optional<std::filesystem::path> root, ChatProjects projects,
             const ProbeClock& clock = system_probe_clock(), const ProbeEnvironment& env = system_probe_environment());

  std::string_view name() const override { return "codex"; }
  bool is_available() const override;
  std::vector<AiSample> scan() override;

 private:
  std::optional<std::filesystem::path> root_;
  JsonlWatcher watcher_;
  FolderCache folder_cache_;
  const ProbeClock* clock_;
};

}  // namespace kestrum::probes
