// The codex probe: Codex's session logs, one JSON Lines file per session anywhere below
// ~/.codex/sessions, each line an object whose "type" names the record and whose "payload" holds
// it. Logs are followed with the session-file watcher; the samples carry the last speaker's state,
// the working folder's project, the model and the chat-matched project, never usage.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probes/chat_log.h"
#include "probes/log_folder_probe.h"

namespace kestrum::probes {

// The folders that hold live logs are searched for at most this many levels below the root.
inline constexpr std::uint32_t CODEX_SEARCH_DEPTH = 5;

// The path texts of tool-call arguments: each of the five fields that holds a JSON string.
inline std::vector<std::string> tool_path_texts(const ToolPathArgs& args) { return args.path_texts(); }

// Reads one Codex log line: the speaker ("/payload/role" of a "response_item", else its payload
// type; the payload type of an "event_msg"; else the record type), the working folder and model
// ("/payload/..." when present, else the line's own), and the paths a "function_call" names in its
// arguments text. User and agent messages vote with a vote context. nullopt when not JSON. Read
// through the line path, `readable` as for parse_chat_line (chat_log.h); the `_tree` form through
// the tree only.
std::optional<ParsedChatLine> parse_codex_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                               std::size_t readable = 0);
std::optional<ParsedChatLine> parse_codex_line_tree(std::string_view line, std::optional<ChatVoteContext> votes);

// The codex probe: a log-folder probe with Codex's line reader.
extern const LogFolderSettings CODEX_LOG_SETTINGS;

class CodexProbe final : public LogFolderProbe {
 public:
  CodexProbe(std::optional<std::filesystem::path> root, ChatProjects projects,
             const platform::Clock& clock = platform::system_clock(),
             const platform::Environment& env = platform::system_environment())
      : LogFolderProbe(CODEX_LOG_SETTINGS, std::move(root), std::move(projects), clock, env) {}
};

}  // namespace kestrum::probes
