// One line of a Claude Code session transcript, as the claude-code probe uses it. A line is read
// twice over, independently: as a `RawLine` for the session's state (role, working folder, tool
// paths, model, usage and cost) and, while a project list exists, as a `ChatLine` for chat
// matching; either reading can fail while the other succeeds.
//
// `read_claude_line` does both in one pass, pulling out only the members used: over simdjson's
// parse of the line where the build has simdjson, else (and for lines simdjson leaves to it) with
// the tree's pull reader, skipping the rest unparsed. Shapes no transcript writer uses (records given
// as positional arrays, a top level that is not an object) are handed to the typed records of
// chat_log.h instead, so the answers are always those of `read_claude_line_typed`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::probes {

struct ClaudeLine {
  // The line read as a `RawLine`; the members below up to `request_id` are set only then.
  bool read = false;
  // The message's role, or the line's "type" when the message has no role; only a JSON string.
  bool has_role = false;
  std::string role;
  bool has_cwd = false;  // "cwd", when a string
  std::string cwd;
  std::vector<std::string> tool_paths;  // path texts of the message's tool-use items, in order
  bool has_model = false;  // the message's "model", when a string
  std::string model;
  std::uint64_t tokens = 0;  // the four usage counts that are non-negative integers, summed
  double cost_usd = 0.0;     // "costUSD", when a number
  // The response the line belongs to: the message's "id" and the line's "requestId", when strings.
  // The tool writes one response as several lines that repeat both, and its usage.
  bool has_message_id = false;
  std::string message_id;
  bool has_request_id = false;
  std::string request_id;

  // The line read as a `ChatLine` whose message's role is "user" or "assistant"; only asked for
  // when a project list exists. `chat_texts` are then the chat texts of that message.
  bool votes = false;
  std::vector<std::string> chat_texts;

  void clear();

  // Appending to the lists above reuses the storage of strings dropped from them by `clear`, so
  // reading line after line into one ClaudeLine allocates little.
  void add_tool_path(std::string_view path);
  void add_chat_text(std::string_view text);
  // Empties one of the lists, keeping its strings' storage for later appends.
  void drop_all(std::vector<std::string>& list);

 private:
  std::string& take_spare();
  std::vector<std::string> spare_;
};

// Whether two results say the same (members that are not set are not compared).
bool same_claude_line(const ClaudeLine& a, const ClaudeLine& b);

// Reads one line; a line that is not valid UTF-8 is read repaired (each invalid sequence replaced
// by U+FFFD, as for_each_line repairs it). `with_chat`: also read it for chat matching. Where the
// build has simdjson, a line it parses is read from simdjson's document; any other line with the
// tree's own pull reader (`read_claude_line_tree`), which gives the same answers. `readable`: how
// many bytes may be read from the line's start on, when the line lies in a larger buffer; with 64
// or more past its end simdjson reads the line where it lies (else it reads a copy).
void read_claude_line(std::string_view line, bool with_chat, ClaudeLine& out, std::size_t readable = 0);
// The same with the tree's own pull reader only.
void read_claude_line_tree(std::string_view line, bool with_chat, ClaudeLine& out);
// The same through the typed records `RawLine` and `ChatLine`.
void read_claude_line_typed(std::string_view line, bool with_chat, ClaudeLine& out);

}  // namespace kestrum::probes
