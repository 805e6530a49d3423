// The machine's local time zone.
#pragma once

#include <cstdint>

namespace kestrum::platform {

// Seconds east of UTC of the local time zone at the moment `unix_sec` (daylight saving included);
// 0 when the zone cannot be read.
std::int64_t local_utc_offset(std::int64_t unix_sec);

}  // namespace kestrum::platform
