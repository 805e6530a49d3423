// A small text-shape matcher for tests, the same on every build (GoogleTest's regular expressions
// differ between systems: its Windows build has no brackets or counted repeats).
//   #  one decimal digit          %  one lower-case hexadecimal digit
//   @  one or more decimal digits  ~  one or more characters other than a space
//   *  one or more characters of any kind; every other character stands for itself.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <string_view>

namespace kestrum::test {

inline bool text_has_shape(std::string_view text, std::string_view shape) {
  if (shape.empty()) return text.empty();
  const char s = shape[0];
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
  if (s == '@' || s == '~' || s == '*') {
    // A run of at least one character of the class, each length tried.
    for (std::size_t n = 1; n <= text.size(); ++n) {
      const char c = text[n - 1];
      if ((s == '@' && !digit(c)) || (s == '~' && c == ' ')) break;
      if (text_has_shape(text.substr(n), shape.substr(1))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  const char c = text[0];
  const bool one = s == '#' ? digit(c) : s == '%' ? hex(c) : c == s;
  return one && text_has_shape(text.substr(1), shape.substr(1));
}

MATCHER_P(HasShape, shape, "has the shape \"" + std::string(shape) + "\"") {
  return text_has_shape(std::string_view(arg), std::string_view(shape));
}

}  // namespace kestrum::test
