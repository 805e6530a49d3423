// Cryptographically secure random bytes.
#pragma once

#include <cstdint>
#include <span>

namespace kestrum::platform {

// Fills `out` from the system's generator, falling back to a second generator. Returns false when
// neither could deliver (the content of `out` is then unspecified).
bool fill_random(std::span<std::uint8_t> out);

// Tests replace the generator (for instance with one that always fails); nullptr restores it.
using RandomSource = bool (*)(std::span<std::uint8_t> out);
void set_random_source_for_testing(RandomSource source);

}  // namespace kestrum::platform
