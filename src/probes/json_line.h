// One session-log line read as a JSON value: the one line path of every line reader of the
// session-log probes (inside the probes library only; the views over simdjson exist only where the
// library is built with it).
//
// A line is parsed by simdjson's DOM parser where the build has simdjson (`parse_line`): in place
// when the caller can say that bytes past the line's end may be read, which the read window of the
// session-file watcher allows. simdjson checks the whole line, UTF-8 included; a line that is not
// UTF-8 is repaired (each invalid sequence becomes U+FFFD) and parsed again. A line simdjson
// refuses, or one longer than a read window, is left to the tree, which is also all a build
// without simdjson has; simdjson accepts no line the tree refuses, and both give the same values.
//
// A reader that takes a few members of a line (`read_json_line`) states once what it takes, as a
// function of a value view: `DomValue` over simdjson's document or `TreeValue` over the generic
// tree of the whole line (`parse_json_value`). The views answer alike, so the reading is the same
// whichever parser read the line: a member is the last of repeated keys (the tree keeps the last),
// numbers keep their kinds. The claude-code reader, which reads its lines in one pass, takes
// `parse_line` directly and leaves what simdjson refuses to its own tree reader (claude_line.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#if KESTRUM_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#include "probes/chat_match.h"
#include "probes/json_value.h"

namespace kestrum::probes {

// A JSON value in the generic tree of a line, or no value (a member that is not there).
class TreeValue {
 public:
  TreeValue() = default;
  explicit TreeValue(const nlohmann::json& value) : v_(&value) {}

  // Whether there is a value (JSON null is one).
  explicit operator bool() const { return v_ != nullptr; }
  bool is_object() const { return v_ != nullptr && v_->is_object(); }
  bool is_array() const { return v_ != nullptr && v_->is_array(); }
  bool is_string() const { return v_ != nullptr && v_->is_string(); }
  bool is_number() const { return v_ != nullptr && v_->is_number(); }
  bool is_null() const { return v_ != nullptr && v_->is_null(); }
  bool is_true() const { return v_ != nullptr && v_->is_boolean() && v_->get<bool>(); }
  // A non-negative integer that fits 64 bits.
  bool is_unsigned() const { return v_ != nullptr && v_->is_number_unsigned(); }
  // An integer within the signed 64-bit range.
  std::optional<std::int64_t> int64() const;

  // The value's own data, for a value of that kind.
  std::string_view string() const { return v_->get_ref<const std::string&>(); }
  std::uint64_t unsigned_value() const { return v_->get<std::uint64_t>(); }
  double number() const { return v_->get<double>(); }
  const nlohmann::json& json() const { return *v_; }

  // The member `key` of an object; no value when this is not an object or has no such member.
  TreeValue member(std::string_view key) const;
  // An array's elements.
  std::size_t size() const { return v_->size(); }
  TreeValue element(std::size_t i) const { return TreeValue((*v_)[i]); }
  template <class F>
  void for_each_element(F&& f) const {
    for (const nlohmann::json& e : *v_) f(TreeValue(e));
  }

 private:
  const nlohmann::json* v_ = nullptr;
};

#if KESTRUM_HAVE_SIMDJSON
// A JSON value in simdjson's document of a line, or no value. Its strings live as long as the
// document (until the thread's next parse).
class DomValue {
 public:
  DomValue() = default;
  explicit DomValue(simdjson::dom::element value) : v_(value), present_(true) {}

  explicit operator bool() const { return present_; }
  bool is_object() const { return is(simdjson::dom::element_type::OBJECT); }
  bool is_array() const { return is(simdjson::dom::element_type::ARRAY); }
  bool is_string() const { return is(simdjson::dom::element_type::STRING); }
  bool is_number() const { return is(simdjson::dom::element_type::INT64) || is(simdjson::dom::element_type::UINT64) ||
                                  is(simdjson::dom::element_type::DOUBLE); }
  bool is_null() const { return is(simdjson::dom::element_type::NULL_VALUE); }
  bool is_true() const { return is(simdjson::dom::element_type::BOOL) && v_.get_bool().value_unsafe(); }
  // simdjson keeps a non-negative integer below 2^63 as a signed one. (The tree reads -0 as a
  // signed integer, simdjson as the integer 0: either way a count of 0.)
  bool is_unsigned() const {
    return is(simdjson::dom::element_type::UINT64) ||
           (is(simdjson::dom::element_type::INT64) && v_.get_int64().value_unsafe() >= 0);
  }
  // simdjson keeps an integer as an unsigned one only from 2^63 on.
  std::optional<std::int64_t> int64() const {
    if (!is(simdjson::dom::element_type::INT64)) return std::nullopt;
    return v_.get_int64().value_unsafe();
  }

  std::string_view string() const { return v_.get_string().value_unsafe(); }
  std::uint64_t unsigned_value() const {
    if (is(simdjson::dom::element_type::UINT64)) return v_.get_uint64().value_unsafe();
    return static_cast<std::uint64_t>(v_.get_int64().value_unsafe());
  }
  double number() const {
    switch (v_.type()) {
      case simdjson::dom::element_type::INT64: return static_cast<double>(v_.get_int64().value_unsafe());
      case simdjson::dom::element_type::UINT64: return static_cast<double>(v_.get_uint64().value_unsafe());
      default: return v_.get_double().value_unsafe();
    }
  }

  DomValue member(std::string_view key) const {
    DomValue found;
    if (!is_object()) return found;
    const simdjson::dom::object object = v_.get_object().value_unsafe();
    for (const simdjson::dom::key_value_pair field : object) {
      if (field.key == key) found = DomValue(field.value);  // the last of repeated keys, as the tree keeps
    }
    return found;
  }
  std::size_t size() const { return v_.get_array().value_unsafe().size(); }
  DomValue element(std::size_t i) const { return DomValue(v_.get_array().value_unsafe().at(i).value_unsafe()); }
  template <class F>
  void for_each_element(F&& f) const {
    const simdjson::dom::array array = v_.get_array().value_unsafe();
    for (const simdjson::dom::element e : array) f(DomValue(e));
  }

 private:
  bool is(simdjson::dom::element_type type) const { return present_ && v_.type() == type; }

  simdjson::dom::element v_;
  bool present_ = false;
};
#endif

// A line as the readers read it.
struct ParsedLine {
  std::string_view text;  // the line; its repaired form (thread-local storage) when it was not UTF-8
#if KESTRUM_HAVE_SIMDJSON
  // simdjson's document of `text`; nullopt where the tree must read the line. It lives until the
  // thread's next parse.
  std::optional<simdjson::dom::element> root;
#endif
};

// Parses one line (see the top of this file). `readable`: how many bytes may be read from the
// line's start on, when the line lies in a larger buffer; with SIMDJSON_PADDING (64) or more past
// its end simdjson reads the line where it lies, else a copy.
ParsedLine parse_line(std::string_view line, std::size_t readable);

// Gives back the parser's buffers beyond what an ordinary line needs, after a long line made them
// grow; called at the end of a scan.
void trim_line_parser();

// The reading `read(value)` of the whole line as one JSON value (the tree's reading only); nullopt
// when it is not JSON.
template <class Read>
auto read_tree_line(std::string_view line, Read&& read) -> std::optional<std::invoke_result_t<Read&, TreeValue>> {
  const std::optional<nlohmann::json> value = parse_json_value(line);
  if (!value) return std::nullopt;
  return read(TreeValue(*value));
}

// The reading `read(value)` of one line, through simdjson where it parses the line, else through
// the tree (a line that is not UTF-8 is read repaired); nullopt when the line is not JSON. `read`
// takes either view (a generic lambda) and returns the same type for both.
template <class Read>
auto read_json_line(std::string_view line, std::size_t readable, Read&& read)
    -> std::optional<std::invoke_result_t<Read&, TreeValue>> {
  const ParsedLine parsed = parse_line(line, readable);
#if KESTRUM_HAVE_SIMDJSON
  if (parsed.root) return read(DomValue(*parsed.root));
#endif
  return read_tree_line(parsed.text, read);
}

// ---- what several readers take from a line's values --------------------------------------------

// The member as text, when it is a JSON string.
template <class V>
std::optional<std::string> text_of(const V& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string(value.string());
}

// Whether the member is the JSON string `text`.
template <class V>
bool text_is(const V& value, std::string_view text) {
  return value.is_string() && value.string() == text;
}

// One vote of a chat text for the session's project (as `chat_vote_callback` casts it).
inline void cast_chat_vote(const ChatVoteContext& votes, std::string_view text) {
  if (votes.votes != nullptr && votes.projects != nullptr) vote_chat_project(*votes.votes, text, *votes.projects);
}

// Content item types that are chat text.
inline bool is_text_type(std::string_view type) {
  return type == "text" || type == "input_text" || type == "output_text";
}

// The chat texts of a message's content, in order (see `message_text`): a string is one text; in
// an array, an object item is chat text when its string "type" is a text type, or, without a
// string "type", unless its "thought" is true; such an item gives its "text" when that is a string.
template <class V, class OnText>
void for_each_message_text(const V& content, OnText&& on_text) {
  if (content.is_string()) {
    on_text(content.string());
    return;
  }
  if (!content.is_array()) return;
  content.for_each_element([&](const V& item) {
    if (!item.is_object()) return;
    const V type = item.member("type");
    const bool chat = type.is_string() ? is_text_type(type.string()) : !item.member("thought").is_true();
    if (!chat) return;
    if (const V text = item.member("text"); text.is_string()) on_text(text.string());
  });
}

// The members of tool-call arguments that can name a file or folder, in `ToolPathArgs` field order.
inline constexpr std::array<std::string_view, 5> TOOL_PATH_KEYS = {"file_path", "path", "notebook_path", "workdir",
                                                                   "cwd"};

// Tool-call arguments read as a `ToolPathArgs`: from an object by key, or from an array of exactly
// five elements by position. Calls `on_field(index, value)` for each field present and not null,
// in field order; false when the arguments are neither (then nothing is called).
template <class V, class OnField>
bool for_each_tool_path_field(const V& args, OnField&& on_field) {
  if (args.is_object()) {
    for (std::size_t i = 0; i < TOOL_PATH_KEYS.size(); ++i) {
      if (const V field = args.member(TOOL_PATH_KEYS[i]); field && !field.is_null()) on_field(i, field);
    }
    return true;
  }
  if (!args.is_array() || args.size() != TOOL_PATH_KEYS.size()) return false;
  std::size_t i = 0;
  args.for_each_element([&](const V& field) {
    if (!field.is_null()) on_field(i, field);
    ++i;
  });
  return true;
}

}  // namespace kestrum::probes
