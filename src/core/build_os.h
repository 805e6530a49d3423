// The word for this build's operating system, as sent to the server and shown to the frontend.
#pragma once

#include <string_view>

namespace kestrum {

#if defined(_WIN32)
inline constexpr std::string_view kOsWord = "windows";
#else
inline constexpr std::string_view kOsWord = "linux";
#endif

}  // namespace kestrum
