// UTC calendar arithmetic and the time texts the agent writes.
#pragma once

#include <cstdint>
#include <string>

namespace kestrum {

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// The UTC calendar date and time of a Unix time in seconds.
CivilTime civil_from_unix(std::int64_t unix_sec);

// RFC 3339 in UTC with a numeric offset: "2026-12-17T04:05:06.123+00:00". The fraction has the
// fewest of 0, 3, 6 or 9 digits that show `nsec` exactly (none and no point when it is zero).
std::string format_rfc3339_utc(std::int64_t unix_sec, std::uint32_t nsec);

// "%Y%m%dT%H%M%S" in UTC: "20261217T040506".
std::string format_compact_utc(std::int64_t unix_sec);

}  // namespace kestrum
