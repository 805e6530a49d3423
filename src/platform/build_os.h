// The words for this build's operating system and processor, as sent to the server, shown to the
// frontend and used to pick this build's download from a release manifest.
#pragma once

#include <string_view>

namespace kestrum::platform {

// "linux" or "windows" (one definition per OS folder).
std::string_view os_word();

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArchWord = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArchWord = "aarch64";
#else
#error "unknown processor: name it here"
#endif

}  // namespace kestrum::platform
