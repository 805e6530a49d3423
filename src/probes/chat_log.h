// Reading other tools' chat logs, one JSON line at a time: the typed records of a transcript line,
// the arguments of a tool call from which file paths are taken, the chat texts of a message, and
// the per-line result every session-file line reader returns.
//
// Typed records are read key by key: unknown keys are skipped, a listed key given twice fails the
// record, and a failed record fails the record holding it, up to the whole line. A field that takes
// any JSON value keeps it as a generic value; JSON null and a missing key both leave it absent.
// Lines are expected as UTF-8 text (callers repair invalid bytes first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_record.h"
#include "probes/chat_match.h"

namespace kestrum::probes {

// A field of any JSON type; absent for null or a missing key.
using AnyJson = std::optional<nlohmann::json>;

// The members of a tool call's arguments that can name a file or folder. Read from an object by
// key, or from an array of exactly five elements in this order.
struct ToolPathArgs {
  AnyJson file_path;      // "file_path"
  AnyJson path;           // "path"
  AnyJson notebook_path;  // "notebook_path"
  AnyJson workdir;        // "workdir"
  AnyJson cwd;            // "cwd"

  // The fields that hold JSON strings, in field order.
  std::vector<std::string> path_texts() const;
};

// One item of a transcript message's content array.
struct RawContentItem {
  AnyJson type;                        // "type"; only the string "tool_use" matters
  std::optional<ToolPathArgs> input;   // "input"
};

// A transcript message as the session state reads it.
struct RawMessage {
  AnyJson role;                        // "role"
  std::vector<std::string> content;    // "content": the paths its tool-use items name
  AnyJson model;                       // "model"
  AnyJson usage;                       // "usage"
  AnyJson id;                          // "id": the response's identifier
};

// One transcript line as the session state reads it.
struct RawLine {
  AnyJson type;                        // "type"
  std::optional<RawMessage> message;   // "message"
  AnyJson cwd;                         // "cwd"
  AnyJson cost_usd;                    // "costUSD"
  AnyJson request_id;                  // "requestId": the request that the response answered
};

// A transcript message as chat matching reads it.
struct ChatMessage {
  std::optional<std::string> role;     // "role": text, or absent; another type fails the record
  std::vector<std::string> content;    // "content": its chat texts
};

// One transcript line as chat matching reads it.
struct ChatLine {
  std::optional<ChatMessage> message;  // "message"
};

const core::json::RecordSpec<ToolPathArgs>& record_spec(std::type_identity<ToolPathArgs>);
const core::json::RecordSpec<RawContentItem>& record_spec(std::type_identity<RawContentItem>);
const core::json::RecordSpec<RawMessage>& record_spec(std::type_identity<RawMessage>);
const core::json::RecordSpec<RawLine>& record_spec(std::type_identity<RawLine>);
const core::json::RecordSpec<ChatMessage>& record_spec(std::type_identity<ChatMessage>);
const core::json::RecordSpec<ChatLine>& record_spec(std::type_identity<ChatLine>);

// Reads one whole line (one JSON value, then only spaces, tabs, CR and LF); nullopt when it fails.
std::optional<RawLine> read_raw_line(std::string_view line);
std::optional<ChatLine> read_chat_line(std::string_view line);

// Tool-call arguments from JSON text holding exactly one value, or from an already parsed value.
std::optional<ToolPathArgs> read_tool_path_args(std::string_view text);
std::optional<ToolPathArgs> tool_path_args_from_value(const nlohmann::json& value);

// Reads any JSON value as a generic value.
bool read_any_json(core::json::Reader& r, nlohmann::json& out);

// The "content" of a transcript message, read for the paths of its tool-use items: a string, null
// or an object give none; a number or a boolean fails; an array must hold content items only.
bool deserialize_tool_use_paths(core::json::Reader& r, std::vector<std::string>& out);

// The "content" of a message, read for its chat texts: a string is one text; an array gives the
// text of each item that is chat text (see `message_text`); anything else gives none. Fails only
// on text that is not well-formed JSON.
bool deserialize_message_content(core::json::Reader& r, std::vector<std::string>& out);

// Hands every chat text of a parsed message content to `callback`, in order, after examining the
// whole content: a string is one text (even empty); in an array, an object item is chat text when
// its string "type" is "text", "input_text" or "output_text", or, without a string "type", unless
// its "thought" is true; such an item gives its "text" when that is a string.
void message_text(const nlohmann::json& content, const std::function<void(const std::string&)>& callback);

// What one line reader of a session-file probe returns for one line.
struct ParsedChatLine {
  std::vector<std::string> tool_paths;
  std::optional<std::string> role;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  std::uint64_t tokens = 0;
  double cost_usd = 0.0;

  friend bool operator==(const ParsedChatLine&, const ParsedChatLine&) = default;
};

// The line reader of agent transcripts that record a top-level "role": returns the role, and with
// a vote context lets the texts of user and assistant messages vote. nullopt for a line that is
// not JSON.
//
// Like every line reader of the session-file watcher, it reads the line through the probes' one
// line path (simdjson where the build has it, else the generic tree of the whole line), a line
// that is not UTF-8 repaired; `readable`: how many bytes may be read from the line's start on, when
// it lies in a larger buffer (the watcher's read window). The `_tree` form reads through the tree
// only, as every line was read before the line path (for tests and benchmarks).
std::optional<ParsedChatLine> parse_chat_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                              std::size_t readable = 0);
std::optional<ParsedChatLine> parse_chat_line_tree(std::string_view line, std::optional<ChatVoteContext> votes);

}  // namespace kestrum::probes
