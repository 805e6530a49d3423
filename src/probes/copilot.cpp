#include "probes/copilot.h"

#include <limits>

#include "platform/file_info.h"
#include "probes/probe_io.h"
#include "probes/json_value.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& p) {
  const auto info = probe_file_info(p, true);
  return info && info->is_dir;
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> json_int64(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

void vote_text(const nlohmann::json* text, const ChatVoteContext& votes) {
  if (text != nullptr && text->is_string()) {
    vote_chat_project(*votes.votes, text->get_ref<const std::string&>(), *votes.projects);
  }
}

// The line's speaker: its "type", else its "kind"; a string as it is, an integer as its digits.
std::optional<std::string> line_role(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto member = value.find("type");
  if (member == value.end()) member = value.find("kind");
  if (member == value.end()) return std::nullopt;
  if (member->is_string()) return member->get<std::string>();
  if (auto i = json_int64(*member)) return std::to_string(*i);
  return std::nullopt;
}

void vote_line(const nlohmann::json& value, const ChatVoteContext& votes) {
  if (auto type = value.find("type"); type != value.end() && type->is_string()) {
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "user.message" || t == "assistant.message") vote_text(json_member(value, {"data", "content"}), votes);
    return;
  }
  auto kind_member = value.find("kind");
  if (kind_member == value.end()) return;
  const std::optional<std::int64_t> kind = json_int64(*kind_member);
  if (!kind) return;

  std::vector<std::string> path;
  if (auto k = value.find("k"); k != value.end() && k->is_array()) {
    for (const nlohmann::json& step : *k) path.push_back(step.is_string() ? step.get<std::string>() : std::string());
  }
  static const nlohmann::json kNull;
  auto v_member = value.find("v");
  const nlohmann::json& v = v_member != value.end() ? *v_member : kNull;
  const bool request_part = path.size() == 3 && path[0] == "requests";

  if (*kind == 0) {
    if (v.is_object()) {
      if (auto requests = v.find("requests"); requests != v.end()) vote_copilot_requests(*requests, votes);
    }
  } else if (*kind == 2 && path.size() == 1 && path[0] == "requests") {
    vote_copilot_requests(v, votes);
  } else if ((*kind == 1 || *kind == 2) && request_part && path[2] == "response") {
    vote_copilot_response(v, votes);
  } else if (*kind == 1 && request_part && path[2] == "message") {
    vote_text(json_member(v, {"text"}), votes);
  }
}

bool copilot_waiting(std::string_view role) {
  return role.find("assistant") != std::string_view::npos || role.find("turn_end") != std::string_view::npos ||
         role == "2";
}

}  // namespace

void vote_copilot_requests(const nlohmann::json& requests, const ChatVoteContext& votes) {
  if (!requests.is_array()) return;
  for (const nlohmann::json& request : requests) {
    if (!request.is_object()) continue;
    vote_text(json_member(request, {"message", "text"}), votes);
    if (auto response = request.find("response"); response != request.end()) vote_copilot_response(*response, votes);
  }
}

void vote_copilot_response(const nlohmann::json& response, const ChatVoteContext& votes) {
  if (!response.is_array()) return;
  for (const nlohmann::json& part : response) {
    if (!part.is_object() || part.contains("kind")) continue;
    vote_text(json_member(part, {"value"}), votes);
  }
}

std::optional<ParsedChatLine> parse_copilot_line(std::string_view line, std::optional<ChatVoteContext> votes) {
  const std::optional<nlohmann::json> value = parse_json_value(line);
  if (!value) return std::nullopt;
  ParsedChatLine out;
  out.role = line_role(*value);
  if (votes && value->is_object()) vote_line(*value, *votes);
  return out;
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
