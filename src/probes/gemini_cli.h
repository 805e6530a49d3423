// The gemini-cli probe: the Gemini CLI's JSON Lines logs up to three folder levels below
// ~/.gemini/tmp. Logs are followed with the session-file watcher; a line tells who spoke ("type"),
// and the texts of user and model lines vote for the session's project.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "probes/chat_log.h"
#include "probes/log_folder_probe.h"

namespace kestrum::probes {

// The folders that hold live logs are searched for at most this many levels below the root.
inline constexpr std::uint32_t GEMINI_SEARCH_DEPTH = 3;

// Reads one log line: the speaker is its "type" when a string. With a vote context, "user",
// "model", "gemini" and "assistant" lines vote with their "content". nullopt when not JSON. Read
// through the line path, `readable` as for parse_chat_line (chat_log.h); the `_tree` form through
// the tree only.
std::optional<ParsedChatLine> parse_gemini_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                                std::size_t readable = 0);
std::optional<ParsedChatLine> parse_gemini_line_tree(std::string_view line, std::optional<ChatVoteContext> votes);

// The gemini-cli probe: a log-folder probe with the Gemini CLI's line reader.
extern const LogFolderSettings GEMINI_LOG_SETTINGS;

class GeminiCliProbe final : public LogFolderProbe {
 public:
  GeminiCliProbe(std::optional<std::filesystem::path> root, ChatProjects projects,
                 const platform::Clock& clock = platform::system_clock(),
                 const platform::Environment& env = platform::system_environment())
      : LogFolderProbe(GEMINI_LOG_SETTINGS, std::move(root), std::move(projects), clock, env) {}
};

}  // namespace kestrum::probes
