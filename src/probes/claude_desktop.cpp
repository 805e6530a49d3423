#include "probes/claude_desktop.h"

#include "platform/file_info.h"
#include "probes/json_line.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSessionsFolder = "local-agent-mode-sessions";

bool desktop_waiting(std::string_view role) { return role == "ai" || role == "assistant"; }

template <class V>
ParsedChatLine desktop_record(const V& value, const std::optional<ChatVoteContext>& votes) {
  ParsedChatLine out;
  if (!value.is_object()) return out;

  if (const V type = value.member("type")) {
    out.role = text_of(type);  // a "type" that is no string gives no role; "role" is not consulted
  } else {
    out.role = text_of(value.member("role"));
  }

  if (votes && (out.role == "ai" || out.role == "user" || out.role == "human" || out.role == "assistant")) {
    V content = value.member("message").member("content");
    if (!content) content = value.member("content");
    for_each_message_text(content, [&](std::string_view text) { cast_chat_vote(*votes, text); });
  }
  return out;
}

}  // namespace

std::optional<ParsedChatLine> parse_claude_desktop_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                                        std::size_t readable) {
  return read_json_line(line, readable, [&](const auto& value) { return desktop_record(value, votes); });
}

std::optional<ParsedChatLine> parse_claude_desktop_line_tree(std::string_view line,
                                                             std::optional<ChatVoteContext> votes) {
  return read_tree_line(line, [&](const auto& value) { return desktop_record(value, votes); });
}

ClaudeDesktopProbe::ClaudeDesktopProbe(std::vector<fs::path> roots, ChatProjects projects, const platform::Clock& clock,
                                       const platform::Environment& env)
    : roots_(std::move(roots)), watcher_(std::move(projects), env), clock_(&clock) {}

bool ClaudeDesktopProbe::is_available() const {
  for (const fs::path& root : roots_) {
    const auto info = platform::file_info(root / kSessionsFolder, true);
    if (info && info->is_dir) return true;
  }
  return false;
}

std::vector<AiSample> ClaudeDesktopProbe::scan() {
  std::vector<FoundFile> logs;
  FileWalk walk;
  for (const fs::path& root : roots_) {
    const FileTime now = file_time_now(*clock_);
    walk.walk(root / kSessionsFolder, WalkOptions{.max_depth = CLAUDE_DESKTOP_SEARCH_DEPTH},
              [now](FileTime t) { return is_recent(now, t); }, logs);
  }
  return watcher_.scan_logs("claude-desktop", logs, parse_claude_desktop_line, desktop_waiting);
}

}  // namespace kestrum::probes
