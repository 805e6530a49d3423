// Small text helpers.
#pragma once

#include <string_view>

namespace kestrum {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace kestrum
