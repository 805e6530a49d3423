// A pull reader over JSON text with line and column tracking for error messages.
//
// Errors carry the text " at line L column C", where the position is that of the last character
// the reader consumed (syntax errors: of the offending character). Type errors describe what was
// found without quoting a string's contents, since the texts we read hold tokens and window titles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum::core::json {

inline constexpr int kMaxDepth = 128;

// A JSON number as read: non-negative integers that fit 64 bits, negative integers that fit 64
// bits, and everything else (fractions, exponents, integers out of range) as a double.
struct Number {
  enum class Kind : std::uint8_t { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

enum class Token : std::uint8_t { kEnd, kNull, kTrue, kFalse, kNumber, kString, kArray, kObject, kInvalid };

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The error text of the first failure ("... at line L column C"); empty while none.
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

  // Skips white space and tells what comes next without consuming it.
  Token peek();

  bool read_string(std::string& out);
  // Reads a string; returns a view into the text when it has no escapes, else into `scratch`.
  bool read_string_view(std::string_view& out, std::string& scratch);
  bool read_number(Number& out);
  bool read_bool(bool& out);
  bool read_null();

  // Objects: begin_object, then next_key until it reports no key, then end_object. The value of
  // each key is read (or skipped) by the caller after read_colon.
  bool begin_object();
  bool next_key(bool& has_key, std::string_view& key, std::string& scratch);
  bool read_colon();
  bool end_object();

  // Arrays: begin_array, then next_element until it reports none, then end_array.
  bool begin_array();
  bool next_element(bool& has_element);
  bool end_array();

  // Reads over one value of any kind, checking its syntax.
  bool skip_value();

  // Accepts only white space up to the end of the text.
  bool finish();

  // Errors. fail() reports at the last consumed character, fail_peek() at the next one.
  bool fail(std::string_view message);
  bool fail_peek(std::string_view message);
  // "invalid type: <found>, expected <expected>": consumes a scalar value to describe it.
  bool invalid_type(std::string_view expected);
  // "invalid type"/"invalid value" for a number that does not fit the expected integer type.
  bool invalid_number(const Number& n, bool value_error, std::string_view expected);

  std::size_t offset() const { return pos_; }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void skip_ws();
  bool fail_at(std::size_t index, std::string_view message);
  bool expect_literal(std::string_view rest);
  bool parse_string_tail(std::string_view& out, std::string& scratch, bool decode = true);
  bool parse_escape(std::string& out);
  bool read_hex4(std::uint32_t& out);
  bool enter();
  // Moves to the next member of the open object or element of the open array: the first one, or a
  // comma and one more; `has` is false at the closing bracket `close` (not consumed).
  bool next_member(char close, std::string_view eof_message, std::string_view comma_message, bool& has);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool first_[kMaxDepth + 1] = {};  // per open level: no member or element read yet
  std::string error_;
  std::string scratch_;
  std::string escape_sink_;  // decoded escapes of strings that are only checked
};

// How a number is shown in a type error: "integer `-1`", "floating point `1.5`".
std::string describe_number(const Number& n);

// Shortest text that reads back as the same double, with ".0" added to integral values.
std::string format_double(double v);
// The same for a 32-bit float.
std::string format_float(float v);

}  // namespace kestrum::core::json
