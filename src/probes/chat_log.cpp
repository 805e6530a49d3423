#include "probes/chat_log.h"

#include <array>

#include "probes/json_line.h"

namespace kestrum::probes {
namespace {

using core::json::Reader;
using core::json::Token;

// Table entries of records that are only ever read.
template <class R>
constexpr core::json::FieldSpec<R> read_only(std::string_view key, bool (*read)(Reader&, R&)) {
  return core::json::FieldSpec<R>{key, core::json::Presence::kOptional, read, [](core::json::Writer&, const R&) {},
                            [](const R&) { return true; }};
}

bool read_any_field(Reader& r, AnyJson& out) {
  if (r.peek() == Token::kNull) {
    out.reset();
    return r.read_null();
  }
  out.emplace();
  return read_any_json(r, *out);
}

// The text-part rule on the members of one content item.
const std::string* item_text(const std::string* type, const std::string* text, bool thought) {
  const bool chat = type != nullptr ? is_text_type(*type) : !thought;
  return chat ? text : nullptr;
}

// One content item read for its chat text; a member given twice counts with its last value.
bool read_text_item(Reader& r, std::vector<std::string>& out) {
  if (!r.begin_object()) return false;
  std::optional<std::string> type, text;
  bool thought = false;
  std::string scratch;
  std::string_view key;
  bool has = false;
  while (r.next_key(has, key, scratch) && has) {
    if (!r.read_colon()) return false;
    const Token t = r.peek();
    if (key == "type" || key == "text") {
      std::optional<std::string>& slot = key == "type" ? type : text;
      if (t == Token::kString) {
        slot.emplace();
        if (!r.read_string(*slot)) return false;
      } else {
        slot.reset();
        if (!r.skip_value()) return false;
      }
    } else if (key == "thought") {
      thought = t == Token::kTrue;
      if (!r.skip_value()) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  if (r.failed() || !r.end_object()) return false;
  if (const std::string* s = item_text(type ? &*type : nullptr, text ? &*text : nullptr, thought)) {
    out.push_back(*s);
  }
  return true;
}

template <class T>
std::optional<T> read_whole(std::string_view text) {
  auto result = core::json::parse<T>(text);
  if (!result) return std::nullopt;
  return std::move(result).value();
}

}  // namespace

bool read_any_json(Reader& r, nlohmann::json& out) {
  switch (r.peek()) {
    case Token::kNull:
      out = nullptr;
      return r.read_null();
    case Token::kTrue:
    case Token::kFalse: {
      bool b = false;
      if (!r.read_bool(b)) return false;
      out = b;
      return true;
    }
    case Token::kNumber: {
      core::json::Number n;
      if (!r.read_number(n)) return false;
      switch (n.kind) {
        case core::json::Number::Kind::kUnsigned: out = n.u; break;
        case core::json::Number::Kind::kSigned: out = n.i; break;
        case core::json::Number::Kind::kFloat: out = n.f; break;
      }
      return true;
    }
    case Token::kString: {
      std::string s;
      if (!r.read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    case Token::kArray: {
      out = nlohmann::json::array();
      if (!r.begin_array()) return false;
      bool has = false;
      while (r.next_element(has) && has) {
        nlohmann::json item;
        if (!read_any_json(r, item)) return false;
        out.push_back(std::move(item));
      }
      return !r.failed() && r.end_array();
    }
    case Token::kObject: {
      out = nlohmann::json::object();
      if (!r.begin_object()) return false;
      std::string scratch;
      std::string_view key;
      bool has = false;
      while (r.next_key(has, key, scratch) && has) {
        std::string k(key);
        nlohmann::json value;
        if (!r.read_colon() || !read_any_json(r, value)) return false;
        out[std::move(k)] = std::move(value);  // the last of repeated keys counts
      }
      return !r.failed() && r.end_object();
    }
    case Token::kEnd:
    case Token::kInvalid:
      break;
  }
  return r.skip_value();  // reports the syntax error
}

std::vector<std::string> ToolPathArgs::path_texts() const {
  std::vector<std::string> out;
  for (const AnyJson* f : {&file_path, &path, &notebook_path, &workdir, &cwd}) {
    if (*f && (*f)->is_string()) out.push_back((*f)->get<std::string>());
  }
  return out;
}

const core::json::RecordSpec<ToolPathArgs>& record_spec(std::type_identity<ToolPathArgs>) {
  static constexpr std::array<core::json::FieldSpec<ToolPathArgs>, 5> fields = {
      read_only<ToolPathArgs>("file_path", [](Reader& r, ToolPathArgs& o) { return read_any_field(r, o.file_path); }),
      read_only<ToolPathArgs>("path", [](Reader& r, ToolPathArgs& o) { return read_any_field(r, o.path); }),
      read_only<ToolPathArgs>("notebook_path",
                              [](Reader& r, ToolPathArgs& o) { return read_any_field(r, o.notebook_path); }),
      read_only<ToolPathArgs>("workdir", [](Reader& r, ToolPathArgs& o) { return read_any_field(r, o.workdir); }),
      read_only<ToolPathArgs>("cwd", [](Reader& r, ToolPathArgs& o) { return read_any_field(r, o.cwd); }),
  };
  // The array form must hold exactly the five fields.
  static const core::json::RecordSpec<ToolPathArgs> spec{"ToolPathArgs", fields, 5};
  return spec;
}

const core::json::RecordSpec<RawContentItem>& record_spec(std::type_identity<RawContentItem>) {
  static constexpr std::array<core::json::FieldSpec<RawContentItem>, 2> fields = {
      read_only<RawContentItem>("type", [](Reader& r, RawContentItem& o) { return read_any_field(r, o.type); }),
      read_only<RawContentItem>("input",
                                [](Reader& r, RawContentItem& o) { return core::json::read_value(r, o.input); }),
  };
  static const core::json::RecordSpec<RawContentItem> spec{"RawContentItem", fields, fields.size()};
  return spec;
}

const core::json::RecordSpec<RawMessage>& record_spec(std::type_identity<RawMessage>) {
  static constexpr std::array<core::json::FieldSpec<RawMessage>, 5> fields = {
      read_only<RawMessage>("role", [](Reader& r, RawMessage& o) { return read_any_field(r, o.role); }),
      read_only<RawMessage>("content",
                            [](Reader& r, RawMessage& o) { return deserialize_tool_use_paths(r, o.content); }),
      read_only<RawMessage>("model", [](Reader& r, RawMessage& o) { return read_any_field(r, o.model); }),
      read_only<RawMessage>("usage", [](Reader& r, RawMessage& o) { return read_any_field(r, o.usage); }),
      read_only<RawMessage>("id", [](Reader& r, RawMessage& o) { return read_any_field(r, o.id); }),
  };
  // The identifier came later: the array form may end before it.
  static const core::json::RecordSpec<RawMessage> spec{"RawMessage", fields, fields.size() - 1};
  return spec;
}

const core::json::RecordSpec<RawLine>& record_spec(std::type_identity<RawLine>) {
  static constexpr std::array<core::json::FieldSpec<RawLine>, 5> fields = {
      read_only<RawLine>("type", [](Reader& r, RawLine& o) { return read_any_field(r, o.type); }),
      read_only<RawLine>("message", [](Reader& r, RawLine& o) { return core::json::read_value(r, o.message); }),
      read_only<RawLine>("cwd", [](Reader& r, RawLine& o) { return read_any_field(r, o.cwd); }),
      read_only<RawLine>("costUSD", [](Reader& r, RawLine& o) { return read_any_field(r, o.cost_usd); }),
      read_only<RawLine>("requestId", [](Reader& r, RawLine& o) { return read_any_field(r, o.request_id); }),
  };
  // The request id came later: the array form may end before it.
  static const core::json::RecordSpec<RawLine> spec{"RawLine", fields, fields.size() - 1};
  return spec;
}

const core::json::RecordSpec<ChatMessage>& record_spec(std::type_identity<ChatMessage>) {
  static constexpr std::array<core::json::FieldSpec<ChatMessage>, 2> fields = {
      read_only<ChatMessage>("role", [](Reader& r, ChatMessage& o) { return core::json::read_value(r, o.role); }),
      read_only<ChatMessage>("content",
                             [](Reader& r, ChatMessage& o) { return deserialize_message_content(r, o.content); }),
  };
  static const core::json::RecordSpec<ChatMessage> spec{"ChatMessage", fields, fields.size()};
  return spec;
}

const core::json::RecordSpec<ChatLine>& record_spec(std::type_identity<ChatLine>) {
  static constexpr std::array<core::json::FieldSpec<ChatLine>, 1> fields = {
      read_only<ChatLine>("message", [](Reader& r, ChatLine& o) { return core::json::read_value(r, o.message); }),
  };
  static const core::json::RecordSpec<ChatLine> spec{"ChatLine", fields, fields.size()};
  return spec;
}

std::optional<RawLine> read_raw_line(std::string_view line) { return read_whole<RawLine>(line); }
std::optional<ChatLine> read_chat_line(std::string_view line) { return read_whole<ChatLine>(line); }
std::optional<ToolPathArgs> read_tool_path_args(std::string_view text) { return read_whole<ToolPathArgs>(text); }

std::optional<ToolPathArgs> tool_path_args_from_value(const nlohmann::json& value) {
  ToolPathArgs out;
  AnyJson* slots[] = {&out.file_path, &out.path, &out.notebook_path, &out.workdir, &out.cwd};
  if (!for_each_tool_path_field(TreeValue(value), [&](std::size_t i, TreeValue field) { *slots[i] = field.json(); })) {
    return std::nullopt;
  }
  return out;
}

bool deserialize_tool_use_paths(Reader& r, std::vector<std::string>& out) {
  out.clear();
  switch (r.peek()) {
    case Token::kString:
    case Token::kNull:
    case Token::kObject:
      return r.skip_value();
    case Token::kArray:
      break;
    default:
      return r.invalid_type("message content");
  }
  if (!r.begin_array()) return false;
  bool has = false;
  while (r.next_element(has) && has) {
    RawContentItem item;
    if (!core::json::read_value(r, item)) return false;
    if (!item.input || !item.type || !item.type->is_string() || item.type->get_ref<const std::string&>() != "tool_use") {
      continue;
    }
    for (std::string& p : item.input->path_texts()) out.push_back(std::move(p));
  }
  return !r.failed() && r.end_array();
}

bool deserialize_message_content(Reader& r, std::vector<std::string>& out) {
  out.clear();
  switch (r.peek()) {
    case Token::kString: {
      std::string s;
      if (!r.read_string(s)) return false;
      out.push_back(std::move(s));
      return true;
    }
    case Token::kArray:
      break;
    default:
      return r.skip_value();
  }
  if (!r.begin_array()) return false;
  bool has = false;
  while (r.next_element(has) && has) {
    if (r.peek() == Token::kObject) {
      if (!read_text_item(r, out)) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  return !r.failed() && r.end_array();
}

void message_text(const nlohmann::json& content, const std::function<void(const std::string&)>& callback) {
  std::vector<std::string_view> texts;
  for_each_message_text(TreeValue(content), [&texts](std::string_view t) { texts.push_back(t); });
  for (std::string_view t : texts) callback(std::string(t));
}

namespace {

// A cursor transcript line: its top-level "role", and with a vote context the chat texts of a
// user's or the assistant's message.
template <class V>
ParsedChatLine chat_line_record(const V& value, const std::optional<ChatVoteContext>& votes) {
  ParsedChatLine out;
  if (!value.is_object()) return out;
  out.role = text_of(value.member("role"));
  if (votes && (out.role == "user" || out.role == "assistant")) {
    V content;  // none: no chat text
    if (const V message = value.member("message"); message.is_object()) content = message.member("content");
    for_each_message_text(content, [&](std::string_view text) { cast_chat_vote(*votes, text); });
  }
  return out;
}

}  // namespace

std::optional<ParsedChatLine> parse_chat_line(std::string_view line, std::optional<ChatVoteContext> votes,
                                              std::size_t readable) {
  return read_json_line(line, readable, [&](const auto& value) { return chat_line_record(value, votes); });
}

std::optional<ParsedChatLine> parse_chat_line_tree(std::string_view line, std::optional<ChatVoteContext> votes) {
  return read_tree_line(line, [&](const auto& value) { return chat_line_record(value, votes); });
}

}  // namespace kestrum::probes
