#include "probes/codex.h"

#include "probes/json_line.h"

namespace kestrum::probes {
namespace {

// A member of "payload" when that member exists (a string gives the text, anything else nothing);
// when it does not exist, the line object's own member of that name when a string.
template <class V>
std::optional<std::string> payload_or_own(const V& value, const V& payload, std::string_view key) {
  if (const V m = payload.member(key)) return text_of(m);
  return text_of(value.member(key));
}

template <class V>
ParsedChatLine codex_record(const V& value, const std::optional<ChatVoteContext>& votes) {
  ParsedChatLine out;
  const V payload = value.member("payload");

  if (const V type = value.member("type"); type.is_string()) {
    const std::string_view kind = type.string();
    if (kind == "response_item") {
      const V role = payload.member("role");
      out.role = text_of(role ? role : payload.member("type"));
    } else if (kind == "event_msg") {
      out.role = text_of(payload.member("type"));
      if (votes && (out.role == "user_message" || out.role == "agent_message")) {
        if (const V message = payload.member("message"); message.is_string()) cast_chat_vote(*votes, message.string());
      }
    } else if (!kind.empty()) {
      out.role = std::string(kind);
    }
  }

  out.cwd = payload_or_own(value, payload, "cwd");
  out.model = payload_or_own(value, payload, "model");

  if (text_is(payload.member("type"), "function_call")) {
    if (const V arguments = payload.member("arguments"); arguments.is_string()) {
      if (auto args = read_tool_path_args(arguments.string())) out.tool_paths = tool_path_texts(*args);
    }
  }
  return out;
}

bool codex_waiting(std::string_view role) { return role == "assistant" || role.starts_with("agent_"); }

}  // namespace

std::optional<ParsedChatLine> parse_codex_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                               std::size_t readable) {
  return read_json_line(line, readable, [&](const auto& value) { return codex_record(value, votes); });
}

std::optional<ParsedChatLine> parse_codex_line_tree(std::string_view line, std::optional<ChatVoteContext> votes) {
  return read_tree_line(line, [&](const auto& value) { return codex_record(value, votes); });
}

const LogFolderSettings CODEX_LOG_SETTINGS{"codex", CODEX_SEARCH_DEPTH, parse_codex_line, codex_waiting};

}  // namespace kestrum::probes
