#include "core/json_record.h"

namespace kestrum::core::json {
namespace {

// Reads an integer member of type T; fractions, exponents and integers beyond 64 bits are type
// errors, integers outside T's range value errors.
template <class T>
bool read_integer(Reader& r, T& out, std::string_view expected) {
  if (r.peek() != Token::kNumber) return r.invalid_type(expected);
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return r.invalid_number(n, true, expected);
      }
      out = static_cast<T>(n.u);
      return true;
    case Number::Kind::kSigned:
      if constexpr (std::is_unsigned_v<T>) {
        return r.invalid_number(n, true, expected);
      } else {
        if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return r.invalid_number(n, true, expected);
        }
        out = static_cast<T>(n.i);
        return true;
      }
    case Number::Kind::kFloat:
      break;
  }
  return r.invalid_number(n, false, expected);
}

double number_as_double(const Number& n) {
  switch (n.kind) {
    case Number::Kind::kUnsigned: return static_cast<double>(n.u);
    case Number::Kind::kSigned: return static_cast<double>(n.i);
    case Number::Kind::kFloat: break;
  }
  return n.f;
}

}  // namespace

bool read_value(Reader& r, std::uint64_t& out) { return read_integer(r, out, "u64"); }
bool read_value(Reader& r, std::uint32_t& out) { return read_integer(r, out, "u32"); }
bool read_value(Reader& r, std::int64_t& out) { return read_integer(r, out, "i64"); }
bool read_value(Reader& r, std::int32_t& out) { return read_integer(r, out, "i32"); }

bool read_value(Reader& r, double& out) {
  if (r.peek() != Token::kNumber) return r.invalid_type("f64");
  Number n;
  if (!r.read_number(n)) return false;
  out = number_as_double(n);
  return true;
}

bool read_value(Reader& r, float& out) {
  if (r.peek() != Token::kNumber) return r.invalid_type("f32");
  Number n;
  if (!r.read_number(n)) return false;
  out = static_cast<float>(number_as_double(n));
  return true;
}

bool read_value(Reader& r, std::pair<std::int32_t, std::int32_t>& out) {
  constexpr std::string_view kTuple = "a tuple of size 2";
  if (r.peek() != Token::kArray) return r.invalid_type(kTuple);
  if (!r.begin_array()) return false;
  std::int32_t* slots[2] = {&out.first, &out.second};
  for (int k = 0; k < 2; ++k) {
    bool has = false;
    if (!r.next_element(has)) return false;
    if (!has) {
      if (!r.end_array()) return false;
      return r.fail("invalid length " + std::to_string(k) + ", expected " + std::string(kTuple));
    }
    if (!read_value(r, *slots[k])) return false;
  }
  return r.end_array();
}

std::string counted_text(std::string_view name, std::size_t fields) {
  std::string s = "struct ";
  s.append(name);
  s += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  return s;
}

}  // namespace kestrum::core::json
