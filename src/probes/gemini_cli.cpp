#include "probes/gemini_cli.h"

#include "probes/json_value.h"
#include "probes/registry.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool gemini_waiting(std::string_view role) { return role == "model" || role == "gemini" || role == "assistant"; }

}  // namespace

std::optional<ParsedChatLine> parse_gemini_line(std::string_view line, std::optional<ChatVoteContext> votes) {
  const std::optional<json> value = parse_json_value(line);
  if (!value) return std::nullopt;
  ParsedChatLine out;
  out.role = json_string(json_member(*value, {"type"}));
  if (votes && (out.role == "user" || gemini_waiting(out.role.value_or("")))) {
    static const json kNull;
    const json* content = json_member(*value, {"content"});
    message_text(content != nullptr ? *content : kNull, chat_vote_callback(*votes));
  }
  return out;
}

GeminiCliProbe::GeminiCliProbe(std::optional<fs::path> root, ChatProjects projects, const ProbeClock& clock,
                               const ProbeEnvironment& env)
    : root_(std::move(root)), watcher_(std::move(projects), env), clock_(&clock) {}

bool GeminiCliProbe::is_available() const { return root_is_dir(root_); }

std::vector<AiSample> GeminiCliProbe::scan() {
  if (!root_) return {};
  const std::vector<fs::path> folders =
      folder_cache_.get(*clock_, [this] { return collect_recent_folders(*root_, GEMINI_SEARCH_DEPTH, *clock_); });
  std::vector<FoundFile> logs;
  for (const fs::path& folder : folders) {
    const FileTime now = clock_->file_time_now();
    walk_dir(folder, 0, 0, [now](FileTime t) { return is_recent(now, t); }, std::nullopt, false, logs);
  }
  return watcher_.scan_logs("gemini-cli", dedupe_found_files(std::move(logs)), parse_gemini_line, gemini_waiting);
}

}  // namespace kestrum::probes
