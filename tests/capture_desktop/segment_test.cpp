// The segment accumulator: when a segment is extended, closed and reopened, how it counts active
// and idle seconds, and its upload form.
#include "capture/segment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrum::capture {
namespace {

using platform::WallTime;

constexpr std::int64_t kT0 = 1765944300;  // 2025-12-17T04:05:00Z

WallTime at(std::int64_t offset, std::uint32_t nsec = 0) { return WallTime{kT0 + offset, nsec}; }

CaptureSample sample(std::string app, std::optional<std::uint64_t> idle = 0) {
  CaptureSample s;
  s.app_name = std::move(app);
  s.idle_secs = idle;
  s.is_idle = idle && *idle >= IDLE_AFTER_SECS;
  return s;
}

CaptureSample browser(std::optional<std::string> host, std::optional<std::string> path = std::nullopt) {
  CaptureSample s = sample("Firefox");
  s.url_host = std::move(host);
  s.url_path = std::move(path);
  return s;
}

// Feeds one sample a second from `start` and collects every closed segment.
struct Feed {
  SegmentAccumulator acc;
  std::vector<core::Segment> closed;
  explicit Feed(std::int64_t created = 0) { acc.last_sample_at = at(created); }
  void call(std::int64_t t, std::optional<CaptureSample> s) {
    if (auto seg = advance_segment(acc, std::move(s), at(t))) closed.push_back(std::move(*seg));
  }
};

TEST(SegmentAccumulator, SameApplicationExtendsAndKeepsTheLastTitle) {
  Feed f;
  for (int t = 0; t < 10; ++t) {
    CaptureSample s = sample("Editor");
    s.window_title = "file " + std::to_string(t);
    f.call(t, s);
  }
  f.call(10, std::nullopt);
  ASSERT_EQ(f.closed.size(), 1u);
  EXPECT_EQ(f.closed[0].start, "2025-12-17T04:05:00+00:00");
  EXPECT_EQ(f.closed[0].end, "2025-12-17T04:05:10+00:00");
  EXPECT_EQ(f.closed[0].window_title, "file 9");
  // Ticks 1..9 counted into it; the opening tick is not; the closing call had no sample.
  EXPECT_EQ(f.closed[0].active_sec, 9u);
}

TEST(SegmentAccumulator, BrowserHostsSplitSegmentsIgnoringAsciiCase) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> hosts;
    std::size_t segments;
    std::optional<std::string> last_host;
  };
  const std::vector<Case> cases = {
      {"case only", {"Example.com", "example.COM", "EXAMPLE.com"}, 1, "EXAMPLE.com"},
      {"other host", {"example.com", "example.com", "other.org"}, 2, "other.org"},
      {"stale tab keeps host", {"example.com", std::nullopt, std::nullopt}, 1, "example.com"},
      {"host appears later", {std::nullopt, "example.com"}, 1, "example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    for (std::size_t i = 0; i < c.hosts.size(); ++i) f.call(static_cast<std::int64_t>(i), browser(c.hosts[i], "/p"));
    f.call(static_cast<std::int64_t>(c.hosts.size()), std::nullopt);
    EXPECT_EQ(f.closed.size(), c.segments);
    EXPECT_EQ(f.closed.back().url_host, c.last_host);
  }
}

TEST(SegmentAccumulator, HostWithoutPathClearsThePath) {
  Feed f;
  f.call(0, browser("a.com", "/x"));
  f.call(1, browser("a.com", std::nullopt));
  f.call(2, std::nullopt);
  ASSERT_EQ(f.closed.size(), 1u);
  EXPECT_EQ(f.closed[0].url_path, std::nullopt);
}

TEST(SegmentAccumulator, GapOverSixtySecondsEndsAtTheLastCall) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> calls;  // same application at each time
    std::vector<std::pair<std::string, std::string>> segments;  // closed (start, end)
  };
  const std::vector<Case> cases = {
      {"several calls then 61 s", {0, 1, 2, 63}, {{"04:05:00", "04:05:02"}}},
      {"only the opening call", {0, 61}, {{"04:05:00", "04:05:01"}}},
      {"exactly 60 s continues", {0, 60}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    for (auto t : c.calls) f.call(t, sample("App"));
    ASSERT_EQ(f.closed.size(), c.segments.size());
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_EQ(f.closed[i].start, "2025-12-17T" + c.segments[i].first + "+00:00");
      EXPECT_EQ(f.closed[i].end, "2025-12-17T" + c.segments[i].second + "+00:00");
    }
    ASSERT_TRUE(f.acc.open);
    EXPECT_EQ(f.acc.open->started_at, c.segments.empty() ? at(0) : at(c.calls.back()));
  }
}

TEST(SegmentAccumulator, OtherApplicationAfterGapIsNotCountedIntoTheOldSegment) {
  Feed f;
  f.call(0, sample("A"));
  f.call(1, sample("A"));
  f.call(100, sample("B", 1));
  ASSERT_EQ(f.closed.size(), 1u);
  EXPECT_EQ(f.closed[0].end, "2025-12-17T04:05:01+00:00");
  EXPECT_EQ(f.closed[0].active_sec, 1u);
}

TEST(SegmentAccumulator, TwelveHoursCloseAndReopenAlthoughNothingChanged) {
  Feed f;
  f.call(0, sample("App"));
  // Calls every 30 s keep the gap small.
  for (std::int64_t t = 30; t <= 43200; t += 30) f.call(t, sample("App"));
  EXPECT_TRUE(f.closed.empty());
  f.call(43201, sample("App"));
  ASSERT_EQ(f.closed.size(), 1u);
  EXPECT_EQ(f.closed[0].end, "2025-12-17T16:05:01+00:00");
  EXPECT_EQ(f.acc.open->started_at, at(43201));
}

TEST(SegmentAccumulator, IdleAndActiveSecondsTable) {
  struct Case {
    const char* name;
    std::int64_t first_tick;  // when the idle readings start, seconds after the opening call
    std::vector<std::optional<std::uint64_t>> idle;
    std::uint64_t idle_sec;
    std::optional<std::uint64_t> active_sec;
  };
  const std::vector<Case> cases = {
      {"idle grows by the peak", 200, {130, 131, 132}, 132, 0},
      {"idle capped by the segment age", 40, {130, 131, 132}, 42, 0},
      {"peak resets after activity", 300, {200, 3, 150}, 350, 1},
      {"readings 0 to 4 are active", 1, {0, 1, 2, 3, 4}, 0, 5},
      {"readings 5 to 119 count neither", 1, {5, 60, 119}, 0, 0},
      {"no reading, not idle: nothing", 1, {std::nullopt, std::nullopt}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed f;
    f.call(0, sample("App"));
    // Readings of 6 s count neither way; they only keep the gaps under 60 s.
    for (std::int64_t k = 50; k < c.first_tick; k += 50) f.call(k, sample("App", 6));
    std::int64_t t = c.first_tick;
    for (auto idle : c.idle) f.call(t++, sample("App", idle));
    f.call(t, std::nullopt);
    ASSERT_EQ(f.closed.size(), 1u);
    EXPECT_EQ(f.closed[0].idle_sec, c.idle_sec);
    EXPECT_EQ(f.closed[0].active_sec, c.active_sec);
  }
}

TEST(SegmentAccumulator, IdleFlagWithoutReadingCountsTicks) {
  Feed f;
  f.call(0, sample("App"));
  CaptureSample s = sample("App", std::nullopt);
  s.is_idle = true;
  f.call(1, s);
  f.call(2, s);
  f.call(3, std::nullopt);
  ASSERT_EQ(f.closed.size(), 1u);
  EXPECT_EQ(f.closed[0].idle_sec, 2u);
  EXPECT_FALSE(f.closed[0].active_sec);
}

TEST(SegmentAccumulator, ActiveSecondsNeverExceedTheDuration) {
  SegmentAccumulator acc;
  acc.tick_secs = 5;  // a tick that counts more than the time it covers
  acc.last_sample_at = at(0);
  advance_segment(acc, sample("App"), at(0));
  advance_segment(acc, sample("App"), at(1));
  auto seg = advance_segment(acc, sample("Other"), at(2));
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->active_sec, 2u);
}

TEST(SegmentAccumulator, ClockGoingBackwardsExtendsAndDropsAnEmptySegment) {
  Feed f;
  f.call(0, sample("App"));
  f.call(-3600, sample("App"));  // negative gap and age: extended
  EXPECT_TRUE(f.closed.empty());
  f.call(-3599, sample("Other"));  // closes at a time before its start: no record
  EXPECT_TRUE(f.closed.empty());
  ASSERT_TRUE(f.acc.open);
  EXPECT_EQ(f.acc.open->app_name, "Other");
  // A jump forward by hours is a gap: the segment ends at its last call.
  f.call(-3598, sample("Other"));
  f.call(7200, sample("Other"));
  ASSERT_EQ(f.closed.size(), 1u);
  EXPECT_EQ(f.closed[0].end, "2025-12-17T03:05:02+00:00");
}

TEST(SegmentAccumulator, CallWithoutSampleAndNothingOpenOnlyMovesTheTime) {
  Feed f;
  f.call(5, std::nullopt);
  EXPECT_FALSE(f.acc.open);
  EXPECT_EQ(f.acc.last_sample_at, at(5));
}

TEST(BuildSegment, UploadFormCutsTextsByCharacters) {
  OpenSegment o;
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "é";
  o.app_name = long_name;
  o.window_title = std::string(2000, 't');
  o.url_host = std::string(300, 'h');
  o.url_path = std::string(1500, 'p');
  o.ocr_text = std::string(5000, 'o');
  o.project_hint = "hint";
  o.started_at = at(0, 123456700);
  const core::Segment s = build_segment(o, at(30, 500000000));
  EXPECT_EQ(s.start, "2025-12-17T04:05:00.123456700+00:00");
  EXPECT_EQ(s.end, "2025-12-17T04:05:30.500+00:00");
  EXPECT_EQ(s.app_name.size(), 512u);  // 256 two-byte characters, none split
  EXPECT_EQ(s.window_title->size(), 1024u);
  EXPECT_EQ(s.url_host->size(), 256u);
  EXPECT_EQ(s.url_path->size(), 1024u);
  EXPECT_EQ(s.ocr_text->size(), 5000u);  // cut where it is produced
  EXPECT_EQ(s.project_hint, "hint");
  EXPECT_FALSE(s.active_sec);
  EXPECT_FALSE(s.screenshot_key);
}

TEST(TruncateChars, CountsScalarValues) {
  EXPECT_EQ(truncate_chars("abc", 5), "abc");
  EXPECT_EQ(truncate_chars("a€b𝄞c", 4), "a€b𝄞");
  EXPECT_EQ(truncate_chars("a€b", 2), "a€");
  EXPECT_EQ(truncate_chars("", 0), "");
}

}  // namespace
}  // namespace kestrum::capture
