// The claim both pairings make: the one-time code made of random bytes, the body of the request
// to "/api/devices/claim" and the body of the polls that follow it.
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

// {"code":..}: the body of each poll that asks whether the code was approved.
std::string claim_poll_body(std::string_view code);

}  // namespace kestrum
