#include "probes/copilot.h"

#include <limits>

#include "platform/file_info.h"
#include "probes/probe_io.h"
#include "probes/json_line.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& p) {
  const auto info = probe_file_info(p, true);
  return info && info->is_dir;
}

// The votes of one text, when it is a string.
template <class V>
void vote_text(const V& text, const ChatVoteContext& votes) {
  if (text.is_string()) cast_chat_vote(votes, text.string());
}

template <class V>
void vote_response(const V& response, const ChatVoteContext& votes) {
  if (!response.is_array()) return;
  response.for_each_element([&](const V& part) {
    if (part.is_object() && !part.member("kind")) vote_text(part.member("value"), votes);
  });
}

template <class V>
void vote_requests(const V& requests, const ChatVoteContext& votes) {
  if (!requests.is_array()) return;
  requests.for_each_element([&](const V& request) {
    if (!request.is_object()) return;
    vote_text(request.member("message").member("text"), votes);
    if (const V response = request.member("response")) vote_response(response, votes);
  });
}

// The line's speaker: its "type", else its "kind"; a string as it is, an integer as its digits.
template <class V>
std::optional<std::string> line_role(const V& value) {
  V member = value.member("type");
  if (!member) member = value.member("kind");
  if (member.is_string()) return std::string(member.string());
  if (auto i = member.int64()) return std::to_string(*i);
  return std::nullopt;
}

template <class V>
void vote_line(const V& value, const ChatVoteContext& votes) {
  if (const V type = value.member("type"); type.is_string()) {
    const std::string_view t = type.string();
    if (t == "user.message" || t == "assistant.message") vote_text(value.member("data").member("content"), votes);
    return;
  }
  const std::optional<std::int64_t> kind = value.member("kind").int64();
  if (!kind) return;

  // The key path: its length and its first and third steps (a step that is no string is empty).
  std::size_t path_size = 0;
  std::string_view first, third;
  if (const V k = value.member("k"); k.is_array()) {
    k.for_each_element([&](const V& step) {
      const std::string_view text = step.is_string() ? step.string() : std::string_view();
      if (path_size == 0) first = text;
      if (path_size == 2) third = text;
      ++path_size;
    });
  }
  const V v = value.member("v");  // none: as JSON null
  const bool request_part = path_size == 3 && first == "requests";

  if (*kind == 0) {
    if (const V requests = v.member("requests")) vote_requests(requests, votes);
  } else if (*kind == 2 && path_size == 1 && first == "requests") {
    vote_requests(v, votes);
  } else if ((*kind == 1 || *kind == 2) && request_part && third == "response") {
    vote_response(v, votes);
  } else if (*kind == 1 && request_part && third == "message") {
    vote_text(v.member("text"), votes);
  }
}

template <class V>
ParsedChatLine copilot_record(const V& value, const std::optional<ChatVoteContext>& votes) {
  ParsedChatLine out;
  out.role = line_role(value);
  if (votes && value.is_object()) vote_line(value, *votes);
  return out;
}

bool copilot_waiting(std::string_view role) {
  return role.find("assistant") != std::string_view::npos || role.find("turn_end") != std::string_view::npos ||
         role == "2";
}

}  // namespace

void vote_copilot_requests(const nlohmann::json& requests, const ChatVoteContext& votes) {
  vote_requests(TreeValue(requests), votes);
}

void vote_copilot_response(const nlohmann::json& response, const ChatVoteContext& votes) {
  vote_response(TreeValue(response), votes);
}

std::optional<ParsedChatLine> parse_copilot_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                                 std::size_t readable) {
  return read_json_line(line, readable, [&](const auto& value) { return copilot_record(value, votes); });
}

std::optional<ParsedChatLine> parse_copilot_line_tree(std::string_view line, std::optional<ChatVoteContext> votes) {
  return read_tree_line(line, [&](const auto& value) { return copilot_record(value, votes); });
}

CopilotProbe::CopilotProbe(std::vector<fs::path> roots, ChatProjects projects, const platform::Clock& clock,
                           const platform::Environment& env)
    : roots_(std::move(roots)), watcher_(std::move(projects), env), clock_(&clock) {}

bool CopilotProbe::is_available() const {
  for (const fs::path& root : roots_) {
    if (is_folder(root / "workspaceStorage") || is_folder(root / "globalStorage")) return true;
  }
  return false;
}

std::vector<fs::path> CopilotProbe::session_folders() const {
  std::vector<fs::path> out;
  for (const fs::path& root : roots_) {
    const fs::path storage = root / "workspaceStorage";
    if (auto listing = probe_list_dir(storage)) {
      for (const platform::DirEntry& entry : *listing) {
        const fs::path workspace = storage / entry.name;
        if (!is_folder(workspace)) continue;
        if (fs::path sessions = workspace / "chatSessions"; is_folder(sessions)) out.push_back(std::move(sessions));
        if (fs::path transcripts = workspace / "GitHub.copilot-chat" / "transcripts"; is_folder(transcripts)) {
          out.push_back(std::move(transcripts));
        }
      }
    }
    if (fs::path empty_window = root / "globalStorage" / "emptyWindowChatSessions"; is_folder(empty_window)) {
      out.push_back(std::move(empty_window));
    }
  }
  return out;
}

std::vector<AiSample> CopilotProbe::scan() {
  const std::vector<FoundFile> logs =
      find_recent_logs(folder_cache_, *clock_, [this] { return session_folders(); }, /*walk_depth=*/1);
  return watcher_.scan_logs("copilot", logs, parse_copilot_line, copilot_waiting);
}

}  // namespace kestrum::probes
