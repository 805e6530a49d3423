// The claude-desktop probe: the Claude desktop application's agent sessions, one JSON Lines log
// per session up to three folder levels below "local-agent-mode-sessions" in each of the
// application's data folders. Logs are followed with the session-file watcher; a line tells only
// who spoke, and the chat texts of user and assistant lines vote for the session's project.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "probes/chat_log.h"
#include "probes/jsonl_watch.h"
#include "probes/probe.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace kestrum::probes {

// Logs lie at most this many folder levels below a data folder's "local-agent-mode-sessions".
inline constexpr std::uint32_t CLAUDE_DESKTOP_SEARCH_DEPTH = 3;

// Reads one log line: the speaker is the line's "type" when it has one (a string, else none), else
// its "role" when a string. With a vote context, "ai", "user", "human" and "assistant" lines vote
// with the "content" of their "message", or else their own "content". nullopt when not JSON. Read
// through the line path, `readable` as for parse_chat_line (chat_log.h); the `_tree` form through
// the tree only.
std::optional<ParsedChatLine> parse_claude_desktop_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                                        std::size_t readable = 0);
std::optional<ParsedChatLine> parse_claude_desktop_line_tree(std::string_view line,
                                                             std::optional<ChatVoteContext> votes);

class ClaudeDesktopProbe final : public Probe {
 public:
  ClaudeDesktopProbe(std::vector<std::filesystem::path> roots, ChatProjects projects,
                     const platform::Clock& clock = platform::system_clock(),
                     const platform::Environment& env = platform::system_environment());

  std::string_view name() const override { return "claude-desktop"; }
  // True when some data folder holds a "local-agent-mode-sessions" folder.
  bool is_available() const override;
  std::vector<AiSample> scan() override;

 private:
  std::vector<std::filesystem::path> roots_;
  JsonlWatcher watcher_;
  const platform::Clock* clock_;
};

}  // namespace kestrum::probes
