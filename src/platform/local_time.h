// The local time zone.
#pragma once

#include <cstdint>

namespace kestrum::platform {

// Seconds east of UTC of the local time zone at the Unix time `unix_sec` (0 when unknown).
std::int64_t local_utc_offset(std::int64_t unix_sec);

}  // namespace kestrum::platform
