// A streaming JSON writer into a byte buffer: compact, or indented by two spaces (config.json).
// It puts commas, colons and line breaks itself; callers only name keys and values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum::core::json {

class Writer {
 public:
  enum class Style : std::uint8_t { kCompact, kPretty };

  explicit Writer(std::string& out, Style style = Style::kCompact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts a member of the current object; its value follows.
  void key(std::string_view k);

  // Strings are written with the standard escapes; invalid UTF-8 becomes U+FFFD.
  void string(std::string_view s);
  void uint(std::uint64_t v);
  void int64(std::int64_t v);
  // Shortest text that reads back as the same number, ".0" on integral values; null when not finite.
  void number(double v);
  void number(float v);
  void boolean(bool v);
  void null();

  std::string& buffer() { return out_; }

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  Style style_;
  int depth_ = 0;
  bool first_ = true;       // no member or element yet at the current level
  bool after_key_ = false;  // a key was written and its value is due
};

// Appends `s` as a JSON string literal.
void append_quoted(std::string& out, std::string_view s);

}  // namespace kestrum::core::json
