// The calendar and the time texts: RFC 3339 written and read, the local calendar day in zones with
// and without daylight-saving changes, and the request texts of whole seconds.
#include "core/time_format.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/fakes/fake_zone.h"

namespace kestrum::core {
namespace {

using platform::FakeZone;
using platform::WallTime;

std::int64_t at(const char* text) { return parse_rfc3339(text)->sec; }

TEST(TimeTexts, Rfc3339Fraction) {
  struct Case {
    std::uint32_t nsec;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "2026-12-17T04:05:06+00:00"},
      {120000000, "2026-12-17T04:05:06.120+00:00"},
      {1000, "2026-12-17T04:05:06.000001+00:00"},
      {123456000, "2026-12-17T04:05:06.123456+00:00"},
      {1, "2026-12-17T04:05:06.000000001+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339_utc(1797480306, c.nsec), c.text);
  EXPECT_EQ(format_rfc3339_utc(0, 0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(format_rfc3339_utc(951782400, 0), "2000-02-29T00:00:00+00:00");
  EXPECT_EQ(format_compact_utc(1797480306), "20261217T040506");
  // Years outside 0000..9999 keep their sign and every digit.
  EXPECT_EQ(format_rfc3339_utc(-62167219201, 500000000), "-001-12-31T23:59:59.500+00:00");
  EXPECT_EQ(format_rfc3339_utc(253402300800, 0), "10000-01-01T00:00:00+00:00");
}

TEST(TimeTexts, ReadRfc3339) {
  struct Case {
    const char* text;
    std::optional<WallTime> want;
  };
  const std::int64_t t = 1797480306;  // 2026-12-17T04:05:06Z
  const Case cases[] = {
      {"2026-12-17T04:05:06Z", WallTime{t, 0}},
      {"2026-12-17t04:05:06z", WallTime{t, 0}},
      {"2026-12-17 04:05:06+00:00", WallTime{t, 0}},
      {"2026-12-17T06:05:06.5+02:00", WallTime{t, 500000000}},
      {"2026-12-17T03:35:06-00:30", WallTime{t, 0}},
      {"2026-12-17T04:05:06.1234567891Z", WallTime{t, 123456789}},  // nine digits are kept
      {"2016-12-31T23:59:60Z", WallTime{1483228799, 999999999}},   // a leap second
      {"2026-02-29T00:00:00Z", std::nullopt},                      // not a leap year
      {"2026-12-17T04:05:06", std::nullopt},                       // no offset
      {"2026-12-17T04:05:06.Z", std::nullopt},
      {"2026-12-17T24:00:00Z", std::nullopt},
      {"2026-12-17T04:05:06+0100", std::nullopt},
      {"2026-12-17T04:05:06Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.want) << c.text;
  // What the writer writes reads back as the same instant.
  for (const std::uint32_t nsec : {0u, 120000000u, 1000u, 1u}) {
    EXPECT_EQ(parse_rfc3339(format_rfc3339_utc(t, nsec)), (WallTime{t, nsec}));
  }
}

TEST(DayArithmetic, TimesAndDays) {
  EXPECT_EQ(epoch_ms_to_rfc3339(at("2026-03-01T23:00:00Z") * 1000 + 999), "2026-03-01T23:00:00Z");
  EXPECT_EQ(epoch_ms_to_rfc3339(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(epoch_ms_to_rfc3339(std::numeric_limits<std::int64_t>::max()), "1970-01-01T00:00:00Z");

  // UTC+1, 14:00 local on 2 March.
  const FakeZone plus_one(3600);
  const WallTime two_pm{at("2026-03-02T13:00:00Z"), 0};
  EXPECT_EQ(local_day_start_ms(two_pm, plus_one), at("2026-03-01T23:00:00Z") * 1000);
  EXPECT_EQ(local_day_number(two_pm, plus_one), 739677u);  // 2026-03-02 counted from 0001-01-01
  // Just after local midnight the day is the next one, just before it the same.
  EXPECT_EQ(local_day_number(WallTime{at("2026-03-01T23:00:00Z"), 0}, plus_one), 739677u);
  EXPECT_EQ(local_day_number(WallTime{at("2026-03-01T22:59:59Z"), 0}, plus_one), 739676u);

  // Clocks jump from 00:00 to 01:00 local (UTC-3 to UTC-2) at 03:00Z: the day starts at 01:00.
  const FakeZone gap(-3 * 3600, at("2026-11-01T03:00:00Z"), -2 * 3600);
  EXPECT_EQ(local_day_start_ms(WallTime{at("2026-11-01T15:00:00Z"), 0}, gap), at("2026-11-01T03:00:00Z") * 1000);
  // Clocks go back from 01:00 to 00:00 local (UTC-2 to UTC-3) at 03:00Z: midnight occurs twice,
  // the earlier one counts.
  const FakeZone twice(-2 * 3600, at("2026-11-01T03:00:00Z"), -3 * 3600);
  EXPECT_EQ(local_day_start_ms(WallTime{at("2026-11-01T15:00:00Z"), 0}, twice), at("2026-11-01T02:00:00Z") * 1000);

  // Minutes and days before 1970 round down.
  EXPECT_EQ(unix_minute(-1), -1);
  EXPECT_EQ(unix_minute(59), 0);
  EXPECT_EQ(local_day_number(WallTime{-1, 0}, FakeZone(0)), static_cast<std::uint64_t>(EPOCH_DAY_NUMBER - 1));
  EXPECT_EQ(wall_ms(WallTime{12, 345999999}), 12345);
}

// The system's zone serves the desktop program, which the Windows build has not (and wine lacks
// the call the Windows zone makes).
#ifndef _WIN32
TEST(LocalDay, CountsFromYearOne_Linux) {
  // 1970-01-01 is day 719163 counted from 0001-01-01 as day 1; the zone moves the boundary.
  const platform::LocalZone& zone = platform::system_local_zone();
  const std::uint64_t epoch_day = local_day_number(WallTime{0, 0}, zone);
  EXPECT_TRUE(epoch_day == 719163 || epoch_day == 719162) << epoch_day;
  EXPECT_EQ(local_day_number(WallTime{86400 * 365, 0}, zone) - epoch_day, 365u);
}
#endif

}  // namespace
}  // namespace kestrum::core
