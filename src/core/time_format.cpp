#include "core/time_format.h"

#include <cstdio>

namespace kestrum {

CivilTime civil_from_unix(std::int64_t unix_sec) {
  std::int64_t days = unix_sec / 86400;
  std::int64_t rem = unix_sec % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Days to civil date (proleptic Gregorian), counting eras of 400 years from 0000-03-01.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilTime{year, month, day, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                   static_cast<int>(rem % 60)};
}

std::string format_rfc3339_utc(std::int64_t unix_sec, std::uint32_t nsec) {
  const CivilTime t = civil_from_unix(unix_sec);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(t.year),
                        t.month, t.day, t.hour, t.minute, t.second);
  std::string out(buf, static_cast<std::size_t>(n));
  if (nsec != 0) {
    if (nsec % 1000000 == 0) n = std::snprintf(buf, sizeof buf, ".%03u", nsec / 1000000);
    else if (nsec % 1000 == 0) n = std::snprintf(buf, sizeof buf, ".%06u", nsec / 1000);
    else n = std::snprintf(buf, sizeof buf, ".%09u", nsec);
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string format_compact_utc(std::int64_t unix_sec) {
  const CivilTime t = civil_from_unix(unix_sec);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04lld%02d%02dT%02d%02d%02d", static_cast<long long>(t.year), t.month,
                        t.day, t.hour, t.minute, t.second);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kestrum
