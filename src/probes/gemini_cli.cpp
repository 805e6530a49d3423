#include "probes/gemini_cli.h"

#include "probes/json_line.h"

namespace kestrum::probes {
namespace {

bool gemini_waiting(std::string_view role) { return role == "model" || role == "gemini" || role == "assistant"; }

template <class V>
ParsedChatLine gemini_record(const V& value, const std::optional<ChatVoteContext>& votes) {
  ParsedChatLine out;
  out.role = text_of(value.member("type"));
  if (votes && (out.role == "user" || gemini_waiting(out.role.value_or("")))) {
    for_each_message_text(value.member("content"), [&](std::string_view text) { cast_chat_vote(*votes, text); });
  }
  return out;
}

}  // namespace

std::optional<ParsedChatLine> parse_gemini_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                                std::size_t readable) {
  return read_json_line(line, readable, [&](const auto& value) { return gemini_record(value, votes); });
}

std::optional<ParsedChatLine> parse_gemini_line_tree(std::string_view line, std::optional<ChatVoteContext> votes) {
  return read_tree_line(line, [&](const auto& value) { return gemini_record(value, votes); });
}

const LogFolderSettings GEMINI_LOG_SETTINGS{"gemini-cli", GEMINI_SEARCH_DEPTH, parse_gemini_line, gemini_waiting};

}  // namespace kestrum::probes
