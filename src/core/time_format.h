// The agent's calendar and time texts: UTC calendar arithmetic, the local calendar day, and the
// RFC 3339 texts the agent writes and reads. Times themselves are `platform::WallTime` readings
// (ordering and whole-second arithmetic in platform/clock.h); they become text only where a
// record or a request is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/local_zone.h"

namespace kestrum::core {

// Days from 0001-01-01 (counted as day 1) to 1970-01-01.
inline constexpr std::int64_t EPOCH_DAY_NUMBER = 719163;

// `a` / `b` rounded toward minus infinity (`b` not 0).
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The minute a Unix time lies in: its seconds / 60 rounded down.
constexpr std::int64_t unix_minute(std::int64_t unix_sec) { return floor_div(unix_sec, 60); }

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// The UTC calendar date and time of a Unix time in seconds.
CivilTime civil_from_unix(std::int64_t unix_sec);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// ---- the local calendar day -------------------------------------------------------------------

// The local calendar day of `now` as a day count from 0001-01-01 (that day 1). A zone that cannot
// tell its offset counts as UTC.
std::uint64_t local_day_number(const platform::WallTime& now, const platform::LocalZone& zone);

// When the local calendar day of `now` began, in Unix milliseconds: local midnight (the earlier
// one when it occurs twice), else 01:00 local when a daylight-saving gap skips midnight, else
// midnight of that date taken as UTC.
std::int64_t local_day_start_ms(const platform::WallTime& now, const platform::LocalZone& zone);

// Unix milliseconds of a wall-clock reading, the sub-millisecond part cut off.
constexpr std::int64_t wall_ms(const platform::WallTime& t) {
  return t.sec * 1000 + static_cast<std::int64_t>(t.nsec / 1000000);
}

// ---- texts ------------------------------------------------------------------------------------

// RFC 3339 in UTC with a numeric offset: "2026-12-17T04:05:06.123+00:00". The fraction has the
// fewest of 0, 3, 6 or 9 digits that show `nsec` exactly (none and no point when it is zero).
std::string format_rfc3339_utc(std::int64_t unix_sec, std::uint32_t nsec);
inline std::string format_rfc3339_utc(const platform::WallTime& t) { return format_rfc3339_utc(t.sec, t.nsec); }

// The same text written into `out`, which holds RFC3339_TEXT_MAX bytes; answers its length.
inline constexpr std::size_t RFC3339_TEXT_MAX = 64;
std::size_t write_rfc3339_utc(const platform::WallTime& t, char* out);

// The instant an RFC 3339 date-time names: date "T" (or "t" or a space) time, optional fraction
// (up to nine digits are kept), then "Z" or a numeric offset. Anything else, or a field out of
// range, gives none. A leap second (60) reads as the last nanosecond of second 59.
std::optional<platform::WallTime> parse_rfc3339(std::string_view text);

// "2026-03-01T23:00:00Z": whole seconds (rounded toward minus infinity), UTC; a value whose year
// is outside 0000..9999 gives "1970-01-01T00:00:00Z".
std::string epoch_ms_to_rfc3339(std::int64_t ms);

// "%Y%m%dT%H%M%S" in UTC: "20261217T040506".
std::string format_compact_utc(std::int64_t unix_sec);

}  // namespace kestrum::core
