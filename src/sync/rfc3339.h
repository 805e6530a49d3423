// Reading RFC 3339 time texts ("2026-03-01T23:00:00Z", "2026-03-01T23:00:00.5+01:00").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.h"

namespace kestrum {

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The instant an RFC 3339 date-time names: date "T" (or "t" or a space) time, optional fraction
// (up to nine digits are kept), then "Z" or a numeric offset. Anything else, or a field out of
// range, gives none. A leap second (60) reads as the last nanosecond of second 59.
std::optional<platform::WallTime> parse_rfc3339(std::string_view text);

// Ordering of two instants.
inline bool wall_less_equal(const platform::WallTime& a, const platform::WallTime& b) {
  return a.sec < b.sec || (a.sec == b.sec && a.nsec <= b.nsec);
}

}  // namespace kestrum
