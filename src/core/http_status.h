// Status codes in words, for log lines and error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum::core {

// The standard reason phrase of a status code, or empty when it has none.
std::string_view reason_phrase(std::uint16_t status);

// "503 Service Unavailable"; "599 <unknown status code>" for a code without a phrase.
std::string status_with_reason(std::uint16_t status);

}  // namespace kestrum::core
