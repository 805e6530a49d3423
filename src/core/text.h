// Small text helpers.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrum::core {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

// The length in bytes of the white-space character (White_Space property) that `s` begins with,
// or 0 when it begins with anything else.
std::size_t unicode_space_length(std::string_view s);

}  // namespace kestrum::core
