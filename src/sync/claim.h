// The claim request both pairings send to "/api/devices/claim": the one-time code made of random
// bytes and the request body.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrum {

// Lower-case hexadecimal digits of the bytes, two per byte, in byte order.
std::string claim_code_text(std::span<const std::uint8_t> bytes);

// {"code":..,"name":..,"os":..}
std::string claim_request_body(std::string_view code, std::string_view name, std::string_view os);

}  // namespace kestrum
