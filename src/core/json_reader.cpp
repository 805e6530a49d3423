#include "core/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrum::core::json {
namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The index of the first byte at or after `i` inside a string that needs a closer look: a quote,
// a backslash, a control character or a non-ASCII byte; `size` when there is none.
inline std::size_t find_special_byte(const char* data, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (i + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Signed comparison: bytes 0x80..0xFF are negative, so "less than 0x20" also finds them.
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  while (i + 8 <= size) {
    std::uint64_t v;
    std::memcpy(&v, data + i, 8);
    if ((has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | ((v - kOnes * 0x20) & ~v & kHigh) |
         (v & kHigh)) != 0) {
      break;
    }
    i += 8;
  }
#endif
  while (i < size) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
    ++i;
  }
  return size;
}

// Shortest form: an exponent loses its "+" and leading zeros ("1e+21" -> "1e21", "1e-07" ->
// "1e-7"); an integral value without an exponent gains ".0".
std::string with_point(std::string s) {
  const std::size_t e = s.find('e');
  if (e == std::string::npos) {
    if (s.find_first_of(".ni") == std::string::npos) s += ".0";
    return s;
  }
  std::size_t digits = e + 1;
  if (digits < s.size() && s[digits] == '+') s.erase(digits, 1);
  if (digits < s.size() && s[digits] == '-') ++digits;
  while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
  return s;
}

}  // namespace

std::string format_double(double v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return with_point(std::string(buf, res.ptr));
}

std::string format_float(float v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return with_point(std::string(buf, res.ptr));
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::kSigned:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::kFloat:
      break;
  }
  return "floating point `" + format_double(n.f) + "`";
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

Token Reader::peek() {
  skip_ws();
  if (at_end()) return Token::kEnd;
  switch (text_[pos_]) {
    case 'n': return Token::kNull;
    case 't': return Token::kTrue;
    case 'f': return Token::kFalse;
    case '"': return Token::kString;
    case '[': return Token::kArray;
    case '{': return Token::kObject;
    case '-': return Token::kNumber;
    default: return is_digit(text_[pos_]) ? Token::kNumber : Token::kInvalid;
  }
}

bool Reader::fail_at(std::size_t index, std::string_view message) {
  if (!error_.empty()) return false;
  if (index > text_.size()) index = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < index; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  error_.reserve(message.size() + 32);
  error_.append(message);
  error_ += " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
  return false;
}

bool Reader::fail(std::string_view message) { return fail_at(pos_, message); }
bool Reader::fail_peek(std::string_view message) { return fail_at(pos_ + 1, message); }

bool Reader::expect_literal(std::string_view rest) {
  // The first character was seen by peek(); check the rest one by one so that the error points at
  // the first wrong character.
  ++pos_;
  for (char c : rest) {
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (text_[pos_] != c) return fail_peek("expected ident");
    ++pos_;
  }
  return true;
}

bool Reader::read_null() {
  if (peek() != Token::kNull) return invalid_type("unit");
  return expect_literal("ull");
}

bool Reader::read_bool(bool& out) {
  Token t = peek();
  if (t == Token::kTrue) {
    out = true;
    return expect_literal("rue");
  }
  if (t == Token::kFalse) {
    out = false;
    return expect_literal("alse");
  }
  return invalid_type("a boolean");
}

bool Reader::read_hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) return fail_peek("EOF while parsing a string");
    char c = text_[pos_];
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return fail_peek("invalid escape");
    out = out * 16 + d;
    ++pos_;
  }
  return true;
}

bool Reader::parse_escape(std::string& out) {
  // pos_ is just after the backslash.
  if (at_end()) return fail_peek("EOF while parsing a string");
  char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return fail("invalid escape");
  }
  std::uint32_t cp;
  if (!read_hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      return fail("unexpected end of hex escape");
    }
    pos_ += 2;
    std::uint32_t low;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, cp);
  return true;
}

bool Reader::parse_string_tail(std::string_view& out, std::string& scratch, bool decode) {
  // pos_ is just after the opening quote. Without `decode` the string is only checked: escapes
  // are validated but not copied, and `out` is left alone.
  const std::size_t start = pos_;
  const char* data = text_.data();
  const std::size_t size = text_.size();
  bool escaped = false;
  std::size_t i = pos_;
  for (;;) {
    i = find_special_byte(data, i, size);
    if (i >= size) {
      pos_ = size;
      return fail_peek("EOF while parsing a string");
    }
    auto c = static_cast<unsigned char>(data[i]);
    if (c == '"') {
      if (decode) {
        if (escaped) {
          scratch.append(data + pos_, i - pos_);
          out = scratch;
        } else {
          out = std::string_view(data + start, i - start);
        }
      }
      pos_ = i + 1;
      return true;
    }
    if (c >= 0x80) {
      // A run of non-ASCII characters is checked here before the fast scan resumes.
      do {
        std::size_t n = utf8_sequence_length(text_, i);
        if (n == 0) {
          pos_ = i;
          return fail_peek("invalid unicode code point");
        }
        i += n;
      } while (i < size && static_cast<unsigned char>(data[i]) >= 0x80);
      continue;
    }
    if (c < 0x20) {
      pos_ = i;
      return fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Backslash.
    if (decode) {
      if (!escaped) {
        scratch.clear();
        escaped = true;
      }
      scratch.append(data + pos_, i - pos_);
      pos_ = i + 1;
      if (!parse_escape(scratch)) return false;
    } else {
      pos_ = i + 1;
      escape_sink_.clear();
      if (!parse_escape(escape_sink_)) return false;
    }
    i = pos_;
  }
}

bool Reader::read_string_view(std::string_view& out, std::string& scratch) {
  if (peek() != Token::kString) return invalid_type("a string");
  ++pos_;
  return parse_string_tail(out, scratch);
}

bool Reader::read_string(std::string& out) {
  std::string_view v;
  if (!read_string_view(v, scratch_)) return false;
  out.assign(v.data(), v.size());
  return true;
}

bool Reader::read_number(Number& out) {
  if (peek() != Token::kNumber) return invalid_type("a number");
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size) return fail_peek("EOF while parsing a value");
  if (!is_digit(text_[pos_])) return fail_peek("invalid number");
  std::uint64_t mant = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < size && is_digit(text_[pos_])) return fail_peek("invalid number");
  } else {
    while (pos_ < size && is_digit(text_[pos_])) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (mant > (UINT64_MAX - d) / 10) overflow = true;
      else mant = mant * 10 + d;
      ++pos_;
    }
  }
  bool is_float = false;
  if (pos_ < size && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= size) return fail_peek("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_peek("invalid number");
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= size) return fail_peek("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_peek("invalid number");
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = Number::Kind::kUnsigned;
      out.u = mant;
      return true;
    }
    // -0 is not an integer value of its own; it reads as the float -0.0.
    if (mant != 0 && mant <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out.kind = Number::Kind::kSigned;
      out.i = static_cast<std::int64_t>(0 - mant);
      return true;
    }
  }
  double value = 0.0;
  auto res = std::from_chars(text_.data() + start, text_.data() + pos_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow to infinity is out of range; underflow reads as zero.
    bool tiny = false;
    for (std::size_t k = start; k < pos_; ++k) {
      if (text_[k] == 'e' || text_[k] == 'E') {
        tiny = text_[k + 1] == '-';
        break;
      }
    }
    if (!tiny) return fail("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    return fail("invalid number");
  }
  if (!std::isfinite(value)) return fail("number out of range");
  out.kind = Number::Kind::kFloat;
  out.f = value;
  return true;
}

bool Reader::enter() {
  if (depth_ >= kMaxDepth) return fail_peek("recursion limit exceeded");
  first_[++depth_] = true;
  ++pos_;
  return true;
}

bool Reader::begin_object() {
  if (peek() != Token::kObject) return invalid_type("a map");
  return enter();
}

bool Reader::next_member(char close, std::string_view eof_message, std::string_view comma_message, bool& has) {
  skip_ws();
  if (at_end()) return fail_peek(eof_message);
  if (text_[pos_] == close) {
    has = false;
    return true;
  }
  const bool first = first_[depth_];
  first_[depth_] = false;
  if (!first) {
    if (text_[pos_] != ',') return fail_peek(comma_message);
    ++pos_;
    skip_ws();
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (text_[pos_] == close) return fail_peek("trailing comma");
  }
  has = true;
  return true;
}

bool Reader::next_key(bool& has_key, std::string_view& key, std::string& scratch) {
  if (!next_member('}', "EOF while parsing an object", "expected `,` or `}`", has_key)) return false;
  if (!has_key) return true;
  if (text_[pos_] != '"') {
    has_key = false;
    return fail_peek("key must be a string");
  }
  ++pos_;
  has_key = true;
  return parse_string_tail(key, scratch);
}

bool Reader::read_colon() {
  skip_ws();
  if (at_end()) return fail_peek("EOF while parsing an object");
  if (text_[pos_] != ':') return fail_peek("expected `:`");
  ++pos_;
  return true;
}

bool Reader::end_object() {
  skip_ws();
  if (at_end()) return fail_peek("EOF while parsing an object");
  if (text_[pos_] != '}') return fail_peek("trailing characters");
  ++pos_;
  --depth_;
  return true;
}

bool Reader::begin_array() {
  if (peek() != Token::kArray) return invalid_type("a sequence");
  return enter();
}

bool Reader::next_element(bool& has_element) {
  return next_member(']', "EOF while parsing a list", "expected `,` or `]`", has_element);
}

bool Reader::end_array() {
  skip_ws();
  if (at_end()) return fail_peek("EOF while parsing a list");
  if (text_[pos_] == ',') {
    ++pos_;
    skip_ws();
    if (!at_end() && text_[pos_] == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (text_[pos_] != ']') return fail_peek("trailing characters");
  ++pos_;
  --depth_;
  return true;
}

bool Reader::skip_value() {
  switch (peek()) {
    case Token::kEnd:
      return fail_peek("EOF while parsing a value");
    case Token::kInvalid:
      return fail_peek("expected value");
    case Token::kNull:
      return expect_literal("ull");
    case Token::kTrue:
      return expect_literal("rue");
    case Token::kFalse:
      return expect_literal("alse");
    case Token::kNumber: {
      Number n;
      return read_number(n);
    }
    case Token::kString: {
      std::string_view v;
      ++pos_;
      return parse_string_tail(v, scratch_, /*decode=*/false);
    }
    case Token::kArray: {
      if (!begin_array()) return false;
      bool has = false;
      while (next_element(has) && has) {
        if (!skip_value()) return false;
      }
      return !failed() && end_array();
    }
    case Token::kObject: {
      if (!begin_object()) return false;
      bool has = false;
      std::string_view key;
      while (next_key(has, key, scratch_) && has) {
        if (!read_colon() || !skip_value()) return false;
      }
      return !failed() && end_object();
    }
  }
  return false;
}

bool Reader::finish() {
  skip_ws();
  if (!at_end()) return fail_peek("trailing characters");
  return true;
}

bool Reader::invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case Token::kEnd:
      return fail_peek("EOF while parsing a value");
    case Token::kInvalid:
      return fail_peek("expected value");
    case Token::kNull:
      if (!expect_literal("ull")) return false;
      found = "null";
      break;
    case Token::kTrue:
      if (!expect_literal("rue")) return false;
      found = "boolean `true`";
      break;
    case Token::kFalse:
      if (!expect_literal("alse")) return false;
      found = "boolean `false`";
      break;
    case Token::kNumber: {
      Number n;
      if (!read_number(n)) return false;
      found = describe_number(n);
      break;
    }
    case Token::kString: {
      std::string_view v;
      ++pos_;
      if (!parse_string_tail(v, scratch_, /*decode=*/false)) return false;
      found = "string";
      break;
    }
    case Token::kArray:
      found = "sequence";
      break;
    case Token::kObject:
      found = "map";
      break;
  }
  std::string msg = "invalid type: " + found + ", expected ";
  msg.append(expected);
  // A scalar was read whole and the error points at its last character; an array or object is
  // left unread and the error points at its opening bracket.
  if (found == "sequence" || found == "map") return fail_peek(msg);
  return fail(msg);
}

bool Reader::invalid_number(const Number& n, bool value_error, std::string_view expected) {
  std::string msg = value_error ? "invalid value: " : "invalid type: ";
  msg += describe_number(n);
  msg += ", expected ";
  msg.append(expected);
  return fail(msg);
}

}  // namespace kestrum::core::json
