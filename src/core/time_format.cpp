#include "core/time_format.h"

#include <cstdio>

namespace kestrum::core {
namespace {

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

std::int64_t offset_at(const platform::LocalZone& zone, std::int64_t t) { return zone.utc_offset_at(t).value_or(0); }

// Days since 1970-01-01 of the local date at `sec`.
std::int64_t local_days(std::int64_t sec, const platform::LocalZone& zone) {
  return floor_div(sec + offset_at(zone, sec), 86400);
}

// The earliest instant whose local wall time is `local` (seconds of a local date-time counted as
// if it were UTC), or none when the zone skips it.
std::optional<std::int64_t> earliest_instant(std::int64_t local, const platform::LocalZone& zone) {
  std::optional<std::int64_t> best;
  const std::int64_t guess = local - offset_at(zone, local);
  for (const std::int64_t probe : {guess - 86400, guess, guess + 86400}) {
    const std::int64_t off = offset_at(zone, probe);
    const std::int64_t t = local - off;
    if (offset_at(zone, t) == off && (!best || t < *best)) best = t;
  }
  return best;
}

}  // namespace

CivilTime civil_from_unix(std::int64_t unix_sec) {
  std::int64_t days = floor_div(unix_sec, 86400);
  const std::int64_t rem = unix_sec - days * 86400;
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

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t local_day_start_ms(const platform::WallTime& now, const platform::LocalZone& zone) {
  const std::int64_t midnight_local = local_days(now.sec, zone) * 86400;
  if (auto t = earliest_instant(midnight_local, zone)) return *t * 1000;
  if (auto t = earliest_instant(midnight_local + 3600, zone)) return *t * 1000;
  return midnight_local * 1000;
}

std::uint64_t local_day_number(const platform::WallTime& now, const platform::LocalZone& zone) {
  return static_cast<std::uint64_t>(local_days(now.sec, zone) + EPOCH_DAY_NUMBER);
}

std::string epoch_ms_to_rfc3339(std::int64_t ms) {
  constexpr std::int64_t kMin = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kMax = 253402300799;  // 9999-12-31T23:59:59Z
  std::int64_t sec = floor_div(ms, 1000);
  if (sec < kMin || sec > kMax) sec = 0;
  const CivilTime c = civil_from_unix(sec);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return buf;
}

std::size_t write_rfc3339_utc(const platform::WallTime& t, char* out) {
  const CivilTime c = civil_from_unix(t.sec);
  std::size_t n = 0;
  if (c.year >= 0 && c.year <= 9999) {
    // Written by hand: records are written often and in bulk (the spill file).
    const auto put = [&](std::int64_t v, int width) {
      for (int i = width - 1; i >= 0; --i, v /= 10) out[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
      n += static_cast<std::size_t>(width);
    };
    put(c.year, 4);
    out[n++] = '-';
    put(c.month, 2);
    out[n++] = '-';
    put(c.day, 2);
    out[n++] = 'T';
    put(c.hour, 2);
    out[n++] = ':';
    put(c.minute, 2);
    out[n++] = ':';
    put(c.second, 2);
    if (t.nsec != 0) {
      out[n++] = '.';
      if (t.nsec % 1000000 == 0) put(t.nsec / 1000000, 3);
      else if (t.nsec % 1000 == 0) put(t.nsec / 1000, 6);
      else put(t.nsec, 9);
    }
  } else {
    n = static_cast<std::size_t>(std::snprintf(out, RFC3339_TEXT_MAX, "%04lld-%02d-%02dT%02d:%02d:%02d",
                                               static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute,
                                               c.second));
    if (t.nsec != 0) {
      const int wrote = t.nsec % 1000000 == 0 ? std::snprintf(out + n, RFC3339_TEXT_MAX - n, ".%03u", t.nsec / 1000000)
                        : t.nsec % 1000 == 0  ? std::snprintf(out + n, RFC3339_TEXT_MAX - n, ".%06u", t.nsec / 1000)
                                              : std::snprintf(out + n, RFC3339_TEXT_MAX - n, ".%09u", t.nsec);
      n += static_cast<std::size_t>(wrote);
    }
  }
  for (const char ch : {'+', '0', '0', ':', '0', '0'}) out[n++] = ch;
  return n;
}

std::string format_rfc3339_utc(std::int64_t unix_sec, std::uint32_t nsec) {
  char buf[RFC3339_TEXT_MAX];
  return std::string(buf, write_rfc3339_utc(platform::WallTime{unix_sec, nsec}, buf));
}

std::string format_compact_utc(std::int64_t unix_sec) {
  const CivilTime t = civil_from_unix(unix_sec);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04lld%02d%02dT%02d%02d%02d", static_cast<long long>(t.year), t.month,
                        t.day, t.hour, t.minute, t.second);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<platform::WallTime> parse_rfc3339(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    std::uint32_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nsec += static_cast<std::uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  if (second == 60) {
    second = 59;
    nsec = 999999999;
  }
  const std::int64_t sec = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                           hour * 3600 + minute * 60 + second - offset;
  return platform::WallTime{sec, nsec};
}

}  // namespace kestrum::core
