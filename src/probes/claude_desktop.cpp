#include "probes/claude_desktop.h"

#include "platform/file_info.h"
#include "probes/json_value.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSessionsFolder = "local-agent-mode-sessions";

bool desktop_waiting(std::string_view role) { return role == "ai" || role == "assistant"; }

}  // namespace

std::optional<ParsedChatLine> parse_claude_desktop_line(std::string_view line, std::optional<ChatVoteContext> votes) {
  const std::optional<json> value = parse_json_value(line);
  if (!value) return std::nullopt;
  ParsedChatLine out;
  if (!value->is_object()) return out;

  if (const json* type = json_member(*value, {"type"})) {
    out.role = json_string(type);  // a "type" that is no string gives no role; "role" is not consulted
  } else {
    out.role = json_string(json_member(*value, {"role"}));
  }

  if (votes && (out.role == "ai" || out.role == "user" || out.role == "human" || out.role == "assistant")) {
    const json* content = json_member(*value, {"message", "content"});
    if (content == nullptr) content = json_member(*value, {"content"});
    if (content != nullptr) message_text(*content, chat_vote_callback(*votes));
  }
  return out;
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
