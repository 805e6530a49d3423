#include "core/json_writer.h"

#include <charconv>
#include <cmath>

#include "core/json_reader.h"
#include "core/utf8.h"

namespace kestrum::core::json {
namespace {

// For each byte: 0 = copy, 1 = needs escaping (quote, backslash, control), 2 = non-ASCII.
struct EscapeTable {
  unsigned char kind[256];
  constexpr EscapeTable() : kind() {
    for (int c = 0; c < 0x20; ++c) kind[c] = 1;
    kind[static_cast<unsigned char>('"')] = 1;
    kind[static_cast<unsigned char>('\\')] = 1;
    for (int c = 0x80; c < 0x100; ++c) kind[c] = 2;
  }
};
constexpr EscapeTable kEscape;

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    unsigned char kind = kEscape.kind[c];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 2) {
      std::size_t len = utf8_sequence_length(s, i);
      if (len != 0) {
        i += len;
        continue;
      }
      // Invalid UTF-8: the whole invalid stretch up to the next ASCII byte or valid sequence
      // goes through the lossy decoder, so every file we write reads back.
      out.append(s.data() + run, i - run);
      std::size_t end = i + 1;
      while (end < n && static_cast<unsigned char>(s[end]) >= 0x80 && utf8_sequence_length(s, end) == 0) ++end;
      append_utf8_lossy(out, s.substr(i, end - i));
      i = end;
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    append_escape(out, c);
    ++i;
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (!first_) out_.push_back(',');
  first_ = false;
  if (style_ == Style::kPretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  first_ = true;
}

void Writer::end_object() {
  --depth_;
  if (style_ == Style::kPretty && !first_) newline_indent();
  out_.push_back('}');
  first_ = false;
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  first_ = true;
}

void Writer::end_array() {
  --depth_;
  if (style_ == Style::kPretty && !first_) newline_indent();
  out_.push_back(']');
  first_ = false;
}

void Writer::key(std::string_view k) {
  if (!first_) out_.push_back(',');
  first_ = false;
  if (style_ == Style::kPretty) newline_indent();
  append_quoted(out_, k);
  out_ += style_ == Style::kPretty ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::uint(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::int64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  out_ += format_double(v);
}

void Writer::number(float v) {
  before_value();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  out_ += format_float(v);
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

}  // namespace kestrum::core::json
