#include "probes/codex.h"

#include "probes/json_value.h"

namespace kestrum::probes {
namespace {

using nlohmann::json;

// A member given by a pointer into "payload" when it exists (a string gives the text, anything
// else nothing); when it does not exist, the line object's own member of that name when a string.
std::optional<std::string> payload_or_own(const json& value, const char* key) {
  if (const json* m = json_member(value, {"payload", key})) return json_string(m);
  return json_string(json_member(value, {key}));
}

bool codex_waiting(std::string_view role) { return role == "assistant" || role.starts_with("agent_"); }

}  // namespace

std::optional<ParsedChatLine> parse_codex_line(std::string_view line, std::optional<ChatVoteContext> votes) {
  const std::optional<json> value = parse_json_value(line);
  if (!value) return std::nullopt;
  ParsedChatLine out;

  const json* type = json_member(*value, {"type"});
  if (type != nullptr && type->is_string()) {
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "response_item") {
      const json* role = json_member(*value, {"payload", "role"});
      out.role = json_string(role != nullptr ? role : json_member(*value, {"payload", "type"}));
    } else if (kind == "event_msg") {
      out.role = json_string(json_member(*value, {"payload", "type"}));
      if (votes && (out.role == "user_message" || out.role == "agent_message")) {
        if (auto message = json_string(json_member(*value, {"payload", "message"}))) {
          chat_vote_callback(*votes)(*message);
        }
      }
    } else if (!kind.empty()) {
      out.role = kind;
    }
  }

  out.cwd = payload_or_own(*value, "cwd");
  out.model = payload_or_own(*value, "model");

  if (json_string(json_member(*value, {"payload", "type"})) == "function_call") {
    if (auto arguments = json_string(json_member(*value, {"payload", "arguments"}))) {
      if (auto args = read_tool_path_args(*arguments)) out.tool_paths = tool_path_texts(*args);
    }
  }
  return out;
}

const LogFolderSettings CODEX_LOG_SETTINGS{"codex", CODEX_SEARCH_DEPTH, parse_codex_line, codex_waiting};

}  // namespace kestrum::probes
