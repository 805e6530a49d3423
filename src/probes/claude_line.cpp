#include "probes/claude_line.h"

#include <array>
#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/json_reader.h"
#include "probes/chat_log.h"
#include "probes/json_line.h"
#include "probes/probe.h"
#include "probes/tail_reader.h"

namespace kestrum::probes {
namespace {

using core::json::Reader;
using core::json::Token;

constexpr std::array<std::string_view, 4> kUsageKeys = {"input_tokens", "output_tokens",
                                                        "cache_creation_input_tokens", "cache_read_input_tokens"};

bool is_chat_role(std::string_view role) { return role == "user" || role == "assistant"; }

// Strings a pass fills, kept from line to line for their storage (but not the storage of a large
// string: none larger than 16 KiB is kept between lines).
struct PassBuffers {
  std::string type, role, item_type, item_text;
  std::array<std::string, 5> slots;
  std::string key_scratch, value_scratch;

  void trim() {
    constexpr std::size_t kKeep = 16 * 1024;
    for (std::string* s : {&type, &role, &item_type, &item_text, &key_scratch, &value_scratch, &slots[0], &slots[1],
                           &slots[2], &slots[3], &slots[4]}) {
      if (s->capacity() > kKeep) std::string().swap(*s);
    }
  }
};

#if KESTRUM_HAVE_SIMDJSON
// The pull interface of json::Reader over a line that simdjson has parsed, and so checked, whole:
// the pass below reads both alike. Strings are views into the parser's own buffer, which lasts
// for the line; numbers keep the kinds the reader gives them.
class DomReader {
 public:
  struct Frame {
    simdjson::dom::object::iterator field, fields_end;
    simdjson::dom::array::iterator element, elements_end;
  };

  // `frames` holds the open objects and arrays; it is kept from line to line for its storage.
  DomReader(simdjson::dom::element root, std::vector<Frame>& frames) : pending_(root), frames_(frames) {
    frames_.clear();
  }

  bool failed() const { return false; }
  bool finish() const { return true; }

  Token peek() const {
    if (!has_pending_) return Token::kEnd;
    switch (pending_.type()) {
      case simdjson::dom::element_type::ARRAY: return Token::kArray;
      case simdjson::dom::element_type::OBJECT: return Token::kObject;
      case simdjson::dom::element_type::INT64:
      case simdjson::dom::element_type::UINT64:
      case simdjson::dom::element_type::DOUBLE: return Token::kNumber;
      case simdjson::dom::element_type::STRING: return Token::kString;
      case simdjson::dom::element_type::BOOL: return pending_.get_bool().value_unsafe() ? Token::kTrue : Token::kFalse;
      case simdjson::dom::element_type::NULL_VALUE: return Token::kNull;
    }
    return Token::kInvalid;
  }

  bool read_string_view(std::string_view& out, std::string&) {
    out = pending_.get_string().value_unsafe();
    has_pending_ = false;
    return true;
  }
  bool read_number(core::json::Number& out) {
    switch (pending_.type()) {
      case simdjson::dom::element_type::INT64: {
        const std::int64_t i = pending_.get_int64().value_unsafe();
        read_zero_ = read_zero_ || i == 0;
        if (i >= 0) {
          out.kind = core::json::Number::Kind::kUnsigned;
          out.u = static_cast<std::uint64_t>(i);
        } else {
          out.kind = core::json::Number::Kind::kSigned;
          out.i = i;
        }
        break;
      }
      case simdjson::dom::element_type::UINT64:
        out.kind = core::json::Number::Kind::kUnsigned;
        out.u = pending_.get_uint64().value_unsafe();
        break;
      default:
        out.kind = core::json::Number::Kind::kFloat;
        out.f = pending_.get_double().value_unsafe();
        break;
    }
    has_pending_ = false;
    return true;
  }
  bool read_null() { return skip_value(); }
  // Whether a number read was the integer 0, which may have been written -0 (see below).
  bool read_zero() const { return read_zero_; }
  bool skip_value() {
    has_pending_ = false;
    return true;
  }

  bool begin_object() {
    const simdjson::dom::object object = pending_.get_object().value_unsafe();
    Frame& f = frames_.emplace_back();
    f.field = object.begin();
    f.fields_end = object.end();
    has_pending_ = false;
    return true;
  }
  bool next_key(bool& has_key, std::string_view& key, std::string&) {
    Frame& f = frames_.back();
    has_key = f.field != f.fields_end;
    if (has_key) {
      const simdjson::dom::key_value_pair member = *f.field;
      key = member.key;
      pending_ = member.value;
      has_pending_ = true;
      ++f.field;
    }
    return true;
  }
  bool read_colon() const { return true; }
  bool end_object() {
    frames_.pop_back();
    return true;
  }

  bool begin_array() {
    const simdjson::dom::array array = pending_.get_array().value_unsafe();
    Frame& f = frames_.emplace_back();
    f.element = array.begin();
    f.elements_end = array.end();
    has_pending_ = false;
    return true;
  }
  bool next_element(bool& has_element) {
    Frame& f = frames_.back();
    has_element = f.element != f.elements_end;
    if (has_element) {
      pending_ = *f.element;
      has_pending_ = true;
      ++f.element;
    }
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }

 private:
  simdjson::dom::element pending_;
  bool has_pending_ = true;
  bool read_zero_ = false;
  std::vector<Frame>& frames_;
};
#endif

// One pass over a line for both readings. Each reading fails on its own (a listed key given twice,
// a member of a type its record refuses); a syntax error anywhere fails both. `typed` is set for
// shapes left to the typed records. `R` is json::Reader over the line's text, or a reader over
// the line as simdjson parsed it.
template <class R>
class Pass {
 public:
  Pass(R& reader, std::string_view line, bool with_chat, ClaudeLine& out, PassBuffers& buffers)
      : r_(reader),
        line_(line),
        chat_ok_(with_chat),
        out_(out),
        type_(buffers.type),
        role_(buffers.role),
        item_type_(buffers.item_type),
        item_text_(buffers.item_text),
        slots_(buffers.slots),
        key_scratch_(buffers.key_scratch),
        value_scratch_(buffers.value_scratch) {}

  // False when the line must be read through the typed records instead.
  bool run() {
    if (r_.peek() != Token::kObject) return false;
    if (!line_object() || !r_.finish()) raw_ok_ = chat_ok_ = false;
    if (typed_) return false;
    finish();
    return true;
  }

 private:
  bool dead() const { return !raw_ok_ && !chat_ok_; }

  // An optional string member ("cwd", "model"): a second occurrence sends the line to the typed
  // reading; a value of another type means no value. False on a syntax error.
  bool string_member(bool& seen, bool& has, std::string& value) {
    if (seen) raw_ok_ = false;
    seen = true;
    if (raw_ok_ && r_.peek() == Token::kString) {
      std::string_view v;
      if (!r_.read_string_view(v, value_scratch_)) return false;
      has = true;
      value.assign(v);
      return true;
    }
    has = false;
    return r_.skip_value();
  }

  bool line_object() {
    if (!r_.begin_object()) return false;
    bool seen_type = false, seen_message = false, seen_cwd = false, seen_cost = false, seen_request = false;
    bool has = false;
    std::string_view key;
    while (r_.next_key(has, key, key_scratch_) && has) {
      if (!r_.read_colon()) return false;
      if (key == "type") {
        if (seen_type) raw_ok_ = false;
        seen_type = true;
        if (raw_ok_ && r_.peek() == Token::kString) {
          std::string_view v;
          if (!r_.read_string_view(v, value_scratch_)) return false;
          type_is_string_ = true;
          type_.assign(v);
        } else {
          type_is_string_ = false;
          if (!r_.skip_value()) return false;
        }
      } else if (key == "message") {
        if (seen_message) return false;  // both readings list it
        seen_message = true;
        const Token t = r_.peek();
        if (t == Token::kNull) {
          if (!r_.read_null()) return false;
        } else if (t == Token::kObject) {
          has_message_ = true;
          if (!message_object()) return false;
          if (typed_) return false;
        } else if (t == Token::kArray) {
          typed_ = true;  // a message as a positional array
          return false;
        } else {
          return false;  // a string, number or boolean fails both readings
        }
      } else if (key == "cwd") {
        if (!string_member(seen_cwd, out_.has_cwd, out_.cwd)) return false;
      } else if (key == "requestId") {
        if (!string_member(seen_request, out_.has_request_id, out_.request_id)) return false;
      } else if (key == "costUSD") {
        if (seen_cost) raw_ok_ = false;
        seen_cost = true;
        cost_ = 0.0;
        if (raw_ok_ && r_.peek() == Token::kNumber) {
          core::json::Number n;
          if (!r_.read_number(n)) return false;
          switch (n.kind) {
            case core::json::Number::Kind::kUnsigned: cost_ = static_cast<double>(n.u); break;
            case core::json::Number::Kind::kSigned: cost_ = static_cast<double>(n.i); break;
            case core::json::Number::Kind::kFloat: cost_ = n.f; break;
          }
        } else if (!r_.skip_value()) {
          return false;
        }
      } else if (!r_.skip_value()) {
        return false;
      }
      if (dead()) return false;
    }
    return !r_.failed() && r_.end_object();
  }

  bool message_object() {
    if (!r_.begin_object()) return false;
    bool seen_role = false, seen_content = false, seen_model = false, seen_usage = false, seen_id = false;
    bool has = false;
    std::string_view key;
    while (r_.next_key(has, key, key_scratch_) && has) {
      if (!r_.read_colon()) return false;
      if (key == "role") {
        if (seen_role) raw_ok_ = chat_ok_ = false;
        seen_role = true;
        const Token t = r_.peek();
        if (t == Token::kString) {
          std::string_view v;
          if (!r_.read_string_view(v, value_scratch_)) return false;
          role_state_ = Role::kString;
          role_.assign(v);
        } else if (t == Token::kNull) {
          role_state_ = Role::kAbsent;
          if (!r_.read_null()) return false;
        } else {
          role_state_ = Role::kOther;
          chat_ok_ = false;  // a chat message's role is text or null
          if (!r_.skip_value()) return false;
        }
      } else if (key == "content") {
        if (seen_content) raw_ok_ = chat_ok_ = false;
        seen_content = true;
        out_.drop_all(out_.tool_paths);
        out_.drop_all(out_.chat_texts);
        if (!content()) return false;
        if (typed_) return false;
      } else if (key == "model") {
        if (!string_member(seen_model, out_.has_model, out_.model)) return false;
      } else if (key == "id") {
        if (!string_member(seen_id, out_.has_message_id, out_.message_id)) return false;
      } else if (key == "usage") {
        if (seen_usage) raw_ok_ = false;
        seen_usage = true;
        if (!usage()) return false;
      } else if (!r_.skip_value()) {
        return false;
      }
      if (dead()) return false;
    }
    return !r_.failed() && r_.end_object();
  }

  bool content() {
    switch (r_.peek()) {
      case Token::kString: {
        std::string_view v;
        if (!r_.read_string_view(v, value_scratch_)) return false;
        if (chat_ok_) out_.add_chat_text(v);
        return true;
      }
      case Token::kNumber:
      case Token::kTrue:
      case Token::kFalse:
        raw_ok_ = false;  // the tool-use reading refuses a scalar; chat reading finds no text
        return r_.skip_value();
      case Token::kArray:
        break;
      default:
        return r_.skip_value();  // null and objects: no paths, no texts
    }
    if (!r_.begin_array()) return false;
    bool has = false;
    while (r_.next_element(has) && has) {
      const Token t = r_.peek();
      if (t == Token::kObject) {
        if (!content_item()) return false;
        if (typed_) return false;
      } else {
        if (t == Token::kArray && raw_ok_) {
          typed_ = true;  // a content item as a positional array
          return false;
        }
        raw_ok_ = false;  // a bare string, number, boolean or null item fails the tool-use reading
        if (!r_.skip_value()) return false;
      }
      if (dead()) return false;
    }
    return !r_.failed() && r_.end_array();
  }

  bool content_item() {
    if (!r_.begin_object()) return false;
    bool seen_type = false, seen_input = false;
    bool tool_use = false;
    bool has_input = false;
    std::array<bool, 5> slot_set{};
    // Chat reading: the last of repeated members counts.
    bool chat_type_set = false, chat_text_set = false, thought = false;
    std::string_view item_text;  // into the line, or into item_text_ when it had escapes
    bool has = false;
    std::string_view key;
    while (r_.next_key(has, key, key_scratch_) && has) {
      if (!r_.read_colon()) return false;
      if (key == "type") {
        if (seen_type) raw_ok_ = false;
        seen_type = true;
        if (r_.peek() == Token::kString) {
          std::string_view v;
          if (!r_.read_string_view(v, value_scratch_)) return false;
          tool_use = v == "tool_use";
          chat_type_set = true;
          item_type_.assign(v);
        } else {
          tool_use = false;
          chat_type_set = false;
          if (!r_.skip_value()) return false;
        }
      } else if (key == "input") {
        if (seen_input) raw_ok_ = false;
        seen_input = true;
        const Token t = r_.peek();
        if (t == Token::kNull) {
          has_input = false;
          if (!r_.read_null()) return false;
        } else if (t == Token::kObject) {
          has_input = true;
          if (!tool_args(slot_set)) return false;
        } else if (t == Token::kArray && raw_ok_) {
          typed_ = true;  // arguments as a positional array
          return false;
        } else {
          raw_ok_ = false;
          if (!r_.skip_value()) return false;
        }
      } else if (key == "text") {
        if (r_.peek() == Token::kString) {
          std::string_view v;
          if (!r_.read_string_view(v, value_scratch_)) return false;
          chat_text_set = true;
          if (in_line(v)) {
            item_text = v;
          } else {
            item_text_.assign(v);
            item_text = item_text_;
          }
        } else {
          chat_text_set = false;
          if (!r_.skip_value()) return false;
        }
      } else if (key == "thought") {
        thought = r_.peek() == Token::kTrue;
        if (!r_.skip_value()) return false;
      } else if (!r_.skip_value()) {
        return false;
      }
    }
    if (r_.failed() || !r_.end_object()) return false;
    if (raw_ok_ && tool_use && has_input) {
      for (std::size_t i = 0; i < slot_set.size(); ++i) {
        if (slot_set[i]) out_.add_tool_path(slots_[i]);
      }
    }
    if (chat_ok_) {
      const bool chat = chat_type_set ? is_text_type(item_type_) : !thought;
      if (chat && chat_text_set) out_.add_chat_text(item_text);
    }
    return true;
  }

  bool tool_args(std::array<bool, 5>& slot_set) {
    if (!r_.begin_object()) return false;
    std::array<bool, 5> seen{};
    slot_set = {};
    bool has = false;
    std::string_view key;
    while (r_.next_key(has, key, key_scratch_) && has) {
      if (!r_.read_colon()) return false;
      std::size_t idx = 0;
      while (idx < TOOL_PATH_KEYS.size() && TOOL_PATH_KEYS[idx] != key) ++idx;
      if (idx == TOOL_PATH_KEYS.size()) {
        if (!r_.skip_value()) return false;
        continue;
      }
      if (seen[idx]) raw_ok_ = false;
      seen[idx] = true;
      if (r_.peek() == Token::kString) {
        std::string_view v;
        if (!r_.read_string_view(v, value_scratch_)) return false;
        slot_set[idx] = true;
        slots_[idx].assign(v);
      } else {
        slot_set[idx] = false;
        if (!r_.skip_value()) return false;
      }
    }
    return !r_.failed() && r_.end_object();
  }

  bool usage() {
    usage_present_ = r_.peek() != Token::kNull;
    usage_ = {};
    if (r_.peek() != Token::kObject) return r_.skip_value();
    if (!r_.begin_object()) return false;
    bool has = false;
    std::string_view key;
    while (r_.next_key(has, key, key_scratch_) && has) {
      if (!r_.read_colon()) return false;
      std::size_t idx = 0;
      while (idx < kUsageKeys.size() && kUsageKeys[idx] != key) ++idx;
      if (idx == kUsageKeys.size()) {
        if (!r_.skip_value()) return false;
        continue;
      }
      usage_[idx] = 0;  // the last of repeated members counts
      if (r_.peek() == Token::kNumber) {
        core::json::Number n;
        if (!r_.read_number(n)) return false;
        if (n.kind == core::json::Number::Kind::kUnsigned) usage_[idx] = n.u;
      } else if (!r_.skip_value()) {
        return false;
      }
    }
    return !r_.failed() && r_.end_object();
  }

  void finish() {
    ClaudeLine& o = out_;
    if (raw_ok_) {
      o.read = true;
      if (has_message_ && role_state_ != Role::kAbsent) {
        o.has_role = role_state_ == Role::kString;
        if (o.has_role) o.role = role_;
      } else {
        o.has_role = type_is_string_;
        if (o.has_role) o.role = type_;
      }
      if (has_message_ && usage_present_) {
        for (std::uint64_t v : usage_) o.tokens = saturating_add(o.tokens, v);
      }
      o.cost_usd = cost_;
    } else {
      // Nothing of the session reading; the chat texts stay for the chat reading.
      o.read = false;
      o.has_role = o.has_cwd = o.has_model = o.has_message_id = o.has_request_id = false;
      o.role.clear();
      o.cwd.clear();
      o.model.clear();
      o.message_id.clear();
      o.request_id.clear();
      o.drop_all(o.tool_paths);
      o.tokens = 0;
      o.cost_usd = 0.0;
    }
    o.votes = chat_ok_ && has_message_ && role_state_ == Role::kString && is_chat_role(role_);
    if (!o.votes) o.drop_all(o.chat_texts);
  }

  enum class Role : std::uint8_t { kAbsent, kString, kOther };

  // Whether a view read from the line lasts for the whole line: one into the line itself or into
  // the parsed document does, one into a scratch string does not.
  bool in_line(std::string_view v) const {
    if constexpr (!std::is_same_v<R, Reader>) return true;
    return std::less_equal<const char*>{}(line_.data(), v.data()) &&
           std::less_equal<const char*>{}(v.data() + v.size(), line_.data() + line_.size());
  }

  R& r_;
  std::string_view line_;
  bool raw_ok_ = true;
  bool chat_ok_;
  bool typed_ = false;
  ClaudeLine& out_;

  bool type_is_string_ = false;
  std::string& type_;
  bool has_message_ = false;
  Role role_state_ = Role::kAbsent;
  std::string& role_;
  bool usage_present_ = false;
  std::array<std::uint64_t, 4> usage_{};
  double cost_ = 0.0;

  std::string& item_type_;
  std::string& item_text_;
  std::array<std::string, 5>& slots_;
  std::string& key_scratch_;
  std::string& value_scratch_;
};

}  // namespace

void ClaudeLine::clear() {
  read = false;
  has_role = has_cwd = has_model = has_message_id = has_request_id = false;
  role.clear();
  cwd.clear();
  model.clear();
  message_id.clear();
  request_id.clear();
  drop_all(tool_paths);
  tokens = 0;
  cost_usd = 0.0;
  votes = false;
  drop_all(chat_texts);
}

namespace {

// Kept strings: enough for the paths and texts of an ordinary line, none of them large.
constexpr std::size_t kMaxSpare = 16;
constexpr std::size_t kMaxSpareCapacity = 4 * 1024;

}  // namespace

void ClaudeLine::drop_all(std::vector<std::string>& list) {
  for (std::string& s : list) {
    if (spare_.size() >= kMaxSpare) break;
    if (s.capacity() > kMaxSpareCapacity) continue;
    s.clear();
    spare_.push_back(std::move(s));
  }
  list.clear();
}

std::string& ClaudeLine::take_spare() {
  if (spare_.empty()) spare_.emplace_back();
  return spare_.back();
}

void ClaudeLine::add_tool_path(std::string_view path) {
  std::string& s = take_spare();
  s.assign(path);
  tool_paths.push_back(std::move(s));
  spare_.pop_back();
}

void ClaudeLine::add_chat_text(std::string_view text) {
  std::string& s = take_spare();
  s.assign(text);
  chat_texts.push_back(std::move(s));
  spare_.pop_back();
}

bool same_claude_line(const ClaudeLine& a, const ClaudeLine& b) {
  if (a.read != b.read || a.votes != b.votes) return false;
  if (a.read) {
    if (a.has_role != b.has_role || (a.has_role && a.role != b.role)) return false;
    if (a.has_cwd != b.has_cwd || (a.has_cwd && a.cwd != b.cwd)) return false;
    if (a.has_model != b.has_model || (a.has_model && a.model != b.model)) return false;
    if (a.has_message_id != b.has_message_id || (a.has_message_id && a.message_id != b.message_id)) return false;
    if (a.has_request_id != b.has_request_id || (a.has_request_id && a.request_id != b.request_id)) return false;
    if (a.tool_paths != b.tool_paths || a.tokens != b.tokens) return false;
    // Costs come from the same number text; compare their bits so -0.0 and 0.0 differ.
    if (std::bit_cast<std::uint64_t>(a.cost_usd) != std::bit_cast<std::uint64_t>(b.cost_usd)) return false;
  }
  return !a.votes || a.chat_texts == b.chat_texts;
}

namespace {

#if KESTRUM_HAVE_SIMDJSON
// Whether the line may hold the number -0: the tree's reader reads it as the float -0.0, while
// simdjson's document holds the integer 0. A line whose reading took an integer 0 goes to the
// tree's reader when it has a "-0" where a value may begin (after ':', ',' or '[' and white space)
// that no digit, '.' or exponent continues; inside a text this is rare, and costs only time.
bool may_hold_minus_zero(std::string_view line) {
  for (std::size_t at = line.find("-0"); at != std::string_view::npos; at = line.find("-0", at + 1)) {
    const std::size_t next_at = at + 2;
    if (next_at < line.size()) {
      const char next = line[next_at];
      if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') continue;
    }
    std::size_t before = at;
    while (before > 0 && (line[before - 1] == ' ' || line[before - 1] == '\t' || line[before - 1] == '\r' ||
                          line[before - 1] == '\n')) {
      --before;
    }
    if (before == 0 || line[before - 1] == ':' || line[before - 1] == ',' || line[before - 1] == '[') return true;
  }
  return false;
}
#endif

}  // namespace

void read_claude_line(std::string_view line, bool with_chat, ClaudeLine& out, std::size_t readable) {
  const ParsedLine parsed = parse_line(line, readable);
#if KESTRUM_HAVE_SIMDJSON
  if (parsed.root) {
    out.clear();
    thread_local PassBuffers buffers;
    thread_local std::vector<DomReader::Frame> frames;
    DomReader reader(*parsed.root, frames);
    const bool done = Pass<DomReader>(reader, parsed.text, with_chat, out, buffers).run();
    buffers.trim();
    if (reader.read_zero() && may_hold_minus_zero(parsed.text)) {
      return read_claude_line_tree(parsed.text, with_chat, out);
    }
    if (!done) read_claude_line_typed(parsed.text, with_chat, out);
    return;
  }
#endif
  read_claude_line_tree(parsed.text, with_chat, out);
}

void read_claude_line_tree(std::string_view line, bool with_chat, ClaudeLine& out) {
  thread_local std::string repaired;
  line = repaired_line(line, repaired);
  out.clear();
  thread_local PassBuffers buffers;
  Reader reader(line);
  const bool done = Pass<Reader>(reader, line, with_chat, out, buffers).run();
  buffers.trim();
  if (!done) read_claude_line_typed(line, with_chat, out);
}

void read_claude_line_typed(std::string_view line, bool with_chat, ClaudeLine& out) {
  out.clear();
  if (std::optional<RawLine> raw = read_raw_line(line)) {
    out.read = true;
    const AnyJson& role = raw->message && raw->message->role ? raw->message->role : raw->type;
    if (role && role->is_string()) {
      out.has_role = true;
      out.role = role->get_ref<const std::string&>();
    }
    if (raw->cwd && raw->cwd->is_string()) {
      out.has_cwd = true;
      out.cwd = raw->cwd->get_ref<const std::string&>();
    }
    if (raw->message) {
      out.tool_paths = std::move(raw->message->content);
      if (raw->message->model && raw->message->model->is_string()) {
        out.has_model = true;
        out.model = raw->message->model->get_ref<const std::string&>();
      }
      if (raw->message->usage && raw->message->usage->is_object()) {
        const nlohmann::json& usage = *raw->message->usage;
        for (std::string_view key : kUsageKeys) {
          auto it = usage.find(std::string(key));
          if (it != usage.end() && it->is_number_unsigned()) {
            out.tokens = saturating_add(out.tokens, it->get<std::uint64_t>());
          }
        }
      }
    }
    if (raw->cost_usd && raw->cost_usd->is_number()) out.cost_usd = raw->cost_usd->get<double>();
    if (raw->request_id && raw->request_id->is_string()) {
      out.has_request_id = true;
      out.request_id = raw->request_id->get_ref<const std::string&>();
    }
    if (raw->message && raw->message->id && raw->message->id->is_string()) {
      out.has_message_id = true;
      out.message_id = raw->message->id->get_ref<const std::string&>();
    }
  }
  if (with_chat) {
    std::optional<ChatLine> chat = read_chat_line(line);
    if (chat && chat->message && chat->message->role && is_chat_role(*chat->message->role)) {
      out.votes = true;
      out.chat_texts = std::move(chat->message->content);
    }
  }
}

}  // namespace kestrum::probes
