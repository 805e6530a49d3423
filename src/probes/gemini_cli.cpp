#include "probes/gemini_cli.h"

#include "probes/json_value.h"

namespace kestrum::probes {
namespace {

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

const LogFolderSettings GEMINI_LOG_SETTINGS{"gemini-cli", GEMINI_SEARCH_DEPTH, parse_gemini_line, gemini_waiting};

}  // namespace kestrum::probes
