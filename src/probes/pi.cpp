#include "probes/pi.h"

#include <unordered_set>

#include "probes/json_line.h"
#include "probes/probe_roots.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

bool pi_waiting(std::string_view role) { return role == "assistant"; }

template <class V>
ParsedChatLine pi_record(const V& value, const std::optional<ChatVoteContext>& votes) {
  ParsedChatLine out;
  if (!value.is_object()) return out;

  V message;  // none unless this is a message line
  if (text_is(value.member("type"), "message")) message = value.member("message");

  if (message) {
    out.role = text_of(message.member("role"));
    if (votes && (out.role == "user" || out.role == "assistant")) {
      for_each_message_text(message.member("content"), [&](std::string_view text) { cast_chat_vote(*votes, text); });
    }
  }

  out.cwd = text_of(value.member("cwd"));

  if (const V model = message.member("model")) {
    out.model = text_of(model);  // the top level is not consulted
  } else {
    out.model = text_of(value.member("model"));
  }

  if (message) {
    const V usage = message.member("usage");
    if (const V total = usage.member("totalTokens"); total.is_unsigned()) out.tokens = total.unsigned_value();
    if (const V cost = usage.member("cost").member("total"); cost.is_number()) out.cost_usd = cost.number();
    if (const V content = message.member("content"); content.is_array()) {
      content.for_each_element([&](const V& item) {
        if (!text_is(item.member("type"), "toolCall")) return;
        for_each_tool_path_field(item.member("arguments"), [&](std::size_t, const V& field) {
          if (field.is_string()) out.tool_paths.emplace_back(field.string());
        });
      });
    }
  }
  return out;
}

}  // namespace

std::optional<ParsedChatLine> parse_pi_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                            std::size_t readable) {
  return read_json_line(line, readable, [&](const auto& value) { return pi_record(value, votes); });
}

std::optional<ParsedChatLine> parse_pi_line_tree(std::string_view line, std::optional<ChatVoteContext> votes) {
  return read_tree_line(line, [&](const auto& value) { return pi_record(value, votes); });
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
