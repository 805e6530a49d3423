// The local time zone: its offset from UTC at an instant, for the agent's local calendar days.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrum::platform {

class LocalZone {
 public:
  virtual ~LocalZone() = default;
  // Seconds east of UTC in effect at `unix_sec`; nullopt when the system cannot tell.
  virtual std::optional<std::int64_t> utc_offset_at(std::int64_t unix_sec) const = 0;
};

// The system's zone (the TZ variable, else /etc/localtime), asked on every call; never destroyed.
const LocalZone& system_local_zone();
// UTC, for code given no zone.
const LocalZone& utc_zone();

}  // namespace kestrum::platform
