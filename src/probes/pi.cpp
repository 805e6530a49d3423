#include "probes/pi.h"

#include <unordered_set>

#include "probes/json_value.h"
#include "probes/probe_roots.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool pi_waiting(std::string_view role) { return role == "assistant"; }

}  // namespace

std::optional<ParsedChatLine> parse_pi_line(std::string_view line, std::optional<ChatVoteContext> votes) {
  const std::optional<json> value = parse_json_value(line);
  if (!value) return std::nullopt;
  ParsedChatLine out;
  if (!value->is_object()) return out;

  const json* message = nullptr;
  if (json_string(json_member(*value, {"type"})) == "message") message = json_member(*value, {"message"});

  if (message != nullptr) {
    out.role = json_string(json_member(*message, {"role"}));
    if (votes && (out.role == "user" || out.role == "assistant")) {
      static const json kNull;
      const json* content = json_member(*message, {"content"});
      message_text(content != nullptr ? *content : kNull, chat_vote_callback(*votes));
    }
  }

  out.cwd = json_string(json_member(*value, {"cwd"}));

  if (message != nullptr && message->is_object() && message->contains("model")) {
    out.model = json_string(json_member(*message, {"model"}));  // the top level is not consulted
  } else {
    out.model = json_string(json_member(*value, {"model"}));
  }

  if (message != nullptr) {
    if (const json* total = json_member(*message, {"usage", "totalTokens"}); total && total->is_number_unsigned()) {
      out.tokens = total->get<std::uint64_t>();
    }
    if (const json* cost = json_member(*message, {"usage", "cost", "total"}); cost && cost->is_number()) {
      out.cost_usd = cost->get<double>();
    }
    if (const json* content = json_member(*message, {"content"}); content && content->is_array()) {
      for (const json& item : *content) {
        if (json_string(json_member(item, {"type"})) != "toolCall") continue;
        const json* arguments = json_member(item, {"arguments"});
        if (arguments == nullptr) continue;
        if (auto args = tool_path_args_from_value(*arguments)) {
          for (std::string& p : args->path_texts()) out.tool_paths.push_back(std::move(p));
        }
      }
    }
  }
  return out;
}

void apply_pi_line(std::string_view line, WatchedFile& file, LineSums& sums, std::optional<ChatVoteContext> votes) {
  if (std::optional<ParsedChatLine> parsed = parse_pi_line(line, votes)) apply_parsed_line(file, *parsed, sums);
}

PiProbe::PiProbe(std::string_view name, std::optional<fs::path> root, ChatProjects projects, const platform::Clock& clock,
                 const platform::Environment& env)
    : root_(std::move(root)), name_(name), watcher_(std::move(projects), env), clock_(&clock) {}

bool PiProbe::is_available() const { return root_is_dir(root_); }

std::optional<std::string> PiProbe::head_cwd(const fs::path& path) {
  std::optional<std::string> found;
  const std::optional<std::string_view> head = head_reader_.read_head(path, PI_HEAD_BYTES);
  if (!head) return found;
  for_each_line(*head, scratch_, [&found](std::string_view line) {
    if (found) return;
    if (auto parsed = parse_pi_line(line, std::nullopt); parsed && parsed->cwd) found = std::move(parsed->cwd);
  });
  return found;
}

std::vector<AiSample> PiProbe::scan() {
  const std::vector<FoundFile> logs = find_recent_logs(folder_cache_, *clock_, root_, PI_SEARCH_DEPTH);

  std::unordered_set<std::string_view> ids;
  for (const FoundFile& log : logs) ids.insert(log.id);
  std::erase_if(head_cwds_, [&ids](const auto& entry) { return !ids.contains(entry.first); });

  std::vector<AiSample> samples = watcher_.scan_logs(name_, logs, parse_pi_line, pi_waiting);

  // A session without a voted folder takes the first working folder named in its log's head.
  std::unordered_map<std::string_view, const fs::path*> paths;
  for (AiSample& s : samples) {
    if (s.project_path) continue;
    auto it = head_cwds_.find(s.external_id);
    if (it == head_cwds_.end()) {
      if (paths.empty()) {
        for (const FoundFile& f : logs) paths.emplace(f.id, &f.path);
      }
      auto path = paths.find(s.external_id);
      if (path == paths.end()) continue;
      it = head_cwds_.emplace(s.external_id, head_cwd(*path->second)).first;
    }
    s.project_path = it->second;
  }
  return samples;
}

}  // namespace kestrum::probes
