// The claim both pairings make: the one-time code made of random bytes, the body of the request
// to "/api/devices/claim" and the body of the polls that follow it, and the rule for the device
// token an approval hands over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrum::sync {

// Lower-case hexadecimal digits of the bytes, two per byte, in byte order.
std::string claim_code_text(std::span<const std::uint8_t> bytes);

// {"code":..,"name":..,"os":..}
std::string claim_request_body(std::string_view code, std::string_view name, std::string_view os);

// {"code":..}: the body of each poll that asks whether the code was approved.
std::string claim_poll_body(std::string_view code);

// The longest device token a pairing stores.
inline constexpr std::size_t DEVICE_TOKEN_MAX_BYTES = 4096;

// Whether an approval's token may be stored and sent as the bearer token of every request: 1 to
// DEVICE_TOKEN_MAX_BYTES bytes, each a visible ASCII character (0x21 to 0x7E). Anything else (a
// control character, a line break, a space, a byte beyond ASCII, an enormous text) would break
// every request or bloat config.json past what a load reads back.
bool usable_device_token(std::string_view token);

}  // namespace kestrum::sync
