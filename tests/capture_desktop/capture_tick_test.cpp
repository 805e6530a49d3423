// The capture loop's tick on the fake clock and desktop: every timed rule (1 s ticks, the 30th
// tick, 20 s snapshots, 60 s tab freshness and screenshot spacing, 120 s idleness, 150 s
// extension contact, 900 s session reset), pauses running out, tab reports, today's seconds and
// the live session, run in milliseconds.
#include "capture/capture_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/app_kind.h"
#include "capture/tracking.h"
#include "capture_handles.h"
#include "core/time_format.h"
#include "core/utf8.h"
#include "platform/fakes/capture/fake_activity.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "support/temp_home.h"

namespace kestrum::capture {
namespace {

using platform::WallTime;

constexpr std::int64_t kStart = 1765944306;  // the fake clock's start, 2025-12-17T04:05:06Z

struct Rig {
  test::TempHome home;
  platform::FakeClock clock;
  platform::FakeActivitySource activity;
  platform::FakeEnvironment env{home.path()};
  CaptureHandles h;
  core::Sender<BrowserTab> tabs;
  core::Receiver<AiTick> ai_rx;
  CaptureState state;
  CaptureEnv cenv;
  std::string ocr_text = "on-screen words";
  std::size_t ocr_calls = 0;
  platform::FakeZone zone;
  platform::StopRequest stop;

  explicit Rig(bool paired = true, bool tracking = true) {
    core::Config c = core::default_config();
    if (paired) c.device_token = "tok";
    c.tracking = tracking;
    c.screenshots = false;  // each test turns on what it looks at
    c.ocr = false;
    auto [ttx, trx] = core::make_channel<BrowserTab>();
    tabs = std::move(ttx);
    h = test::fresh_capture_handles(c, std::move(trx));
    auto [atx, arx] = core::make_channel<AiTick>();
    ai_rx = std::move(arx);
    state = new_capture_state(clock.wall_now(), std::move(atx));
    cenv.clock = &clock;
    cenv.activity = &activity;
    cenv.environment = &env;
    cenv.make_text_engine = [this] { return std::make_unique<platform::FakeTextEngine>(ocr_text, &ocr_calls); };
    cenv.zone = &zone;
    cenv.stop = &stop;
    activity.set_app("Editor", "main.cpp");
  }

  TickOutcome tick() { return capture_tick(state, h, cenv); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(tick(), TickOutcome::kContinue);
  }
  std::int64_t now() const { return clock.wall_now().sec; }
  void set_config(const std::function<void(core::Config&)>& f) {
    std::lock_guard lock(h.config->mutex);
    f(h.config->config);
  }
  std::vector<core::Segment> segments() {
    std::lock_guard lock(h.segments->mutex);
    return h.segments->items;
  }
  void clear_segments() {
    std::lock_guard lock(h.segments->mutex);
    h.segments->items.clear();
  }
  std::vector<AiTick> drain_ai() {
    std::vector<AiTick> out;
    while (auto t = ai_rx.try_recv()) out.push_back(std::move(*t));
    return out;
  }
  core::SessionState session() {
    std::lock_guard lock(h.session->mutex);
    return h.session->state;
  }
  std::size_t screenshots() {
    std::lock_guard lock(h.screenshot_queue->mutex);
    return h.screenshot_queue->items.size();
  }
};

std::string rfc(std::int64_t sec) { return core::format_rfc3339_utc(sec, 0); }

TEST(CaptureTick, EachTickWaitsOneSecondAndStopsOnRequest) {
  Rig rig;
  rig.ticks(3);
  EXPECT_EQ(rig.now(), kStart + 3);
  EXPECT_EQ(rig.state.tick_count, 3u);
  rig.stop.request();
  EXPECT_EQ(rig.tick(), TickOutcome::kExit);
  EXPECT_EQ(rig.now(), kStart + 3);  // a stop ends the wait at once
  Rig cleared;
  cleared.ticks(1);
  cleared.h.running->store(false);  // a cleared flag alone ends the loop after the wait
  EXPECT_EQ(cleared.tick(), TickOutcome::kExit);
}

TEST(CaptureTick, EveryThirtiethTickFeedsTheCollector) {
  Rig rig;
  rig.ticks(29);
  EXPECT_TRUE(rig.drain_ai().empty());
  rig.ticks(1);
  auto ticks = rig.drain_ai();
  ASSERT_EQ(ticks.size(), 1u);
  ASSERT_FALSE(is_flush(ticks[0]));
  EXPECT_EQ(std::get<AiTickRecord>(ticks[0]).at, (WallTime{kStart + 30, 0}));
  EXPECT_TRUE(std::get<AiTickRecord>(ticks[0]).observations.empty());
  rig.ticks(30);
  EXPECT_EQ(rig.drain_ai().size(), 1u);
}

TEST(CaptureTick, NotTrackingTicksFlushAndRestartTheCount) {
  Rig rig;
  rig.ticks(21);
  ASSERT_EQ(rig.segments().size(), 1u);  // a snapshot of the open segment
  rig.set_config([](core::Config& c) { c.tracking = false; });
  rig.ticks(3);
  auto ticks = rig.drain_ai();
  ASSERT_EQ(ticks.size(), 3u);
  for (const auto& t : ticks) EXPECT_TRUE(is_flush(t));
  // The open segment closed on the first such tick; the session's times are gone.
  auto segs = rig.segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].end, rfc(kStart + 22));
  EXPECT_FALSE(rig.session().started_at);
  EXPECT_EQ(rig.session().current_app, "Editor");
  // After tracking resumes the first collector tick is the 30th tracking tick.
  rig.set_config([](core::Config& c) { c.tracking = true; });
  rig.ticks(29);
  EXPECT_TRUE(rig.drain_ai().empty());
  rig.ticks(1);
  EXPECT_EQ(rig.drain_ai().size(), 1u);
}

TEST(CaptureTick, NotTrackingTicksDropTabReportsButKeepTheHeldOne) {
  Rig rig;
  rig.activity.set_app("Firefox ESR", "Example");
  rig.tabs.send(BrowserTab{"Held", "held.example", "/", std::nullopt});
  rig.ticks(1);
  rig.set_config([](core::Config& c) { c.tracking = false; });
  rig.tabs.send(BrowserTab{"Dropped", "dropped.example", "/", std::nullopt});
  rig.ticks(1);
  rig.set_config([](core::Config& c) { c.tracking = true; });
  rig.ticks(1);
  ASSERT_TRUE(rig.state.held_tab);
  EXPECT_EQ(rig.state.held_tab->first.host, "held.example");
  EXPECT_EQ(rig.state.accumulator.open->url_host, "held.example");  // still fresh: 2 s old
}

TEST(CaptureTick, UnpairedDeviceNeverTracks) {
  Rig rig(/*paired=*/false, /*tracking=*/true);
  rig.ticks(5);
  EXPECT_EQ(rig.drain_ai().size(), 5u);
  EXPECT_TRUE(rig.segments().empty());
  EXPECT_EQ(rig.h.today->today_sec.load(), 0u);
}

TEST(CaptureTick, TimedPauseRunsOut) {
  struct Case {
    const char* name;
    bool paired;
    std::int64_t until_offset;  // from the tick's time
    bool tracking_after;
    bool pause_after;
  };
  const std::vector<Case> cases = {
      {"paired, ended", true, 0, true, false},
      {"paired, end in the past", true, -86400, true, false},
      {"paired, still running", true, 10, false, true},
      {"unpaired, ended", false, -5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.paired, false);
    const std::int64_t tick_time = kStart + 1;
    rig.set_config([&](core::Config& cfg) {
      cfg.pause = core::Pause{"30min", tick_time + c.until_offset, kStart - 1800};
      cfg.confirm_pending = true;
    });
    rig.ticks(1);
    const core::Config after = core::config_copy(rig.h.config);
    EXPECT_EQ(after.tracking, c.tracking_after);
    EXPECT_EQ(after.pause.has_value(), c.pause_after);
    EXPECT_EQ(after.confirm_pending, c.pause_after);
    // The same tick already tracks (a segment is opened) or does not (a flush goes out).
    auto ticks = rig.drain_ai();
    EXPECT_EQ(ticks.size(), c.tracking_after ? 0u : 1u);
    EXPECT_EQ(rig.state.accumulator.open.has_value(), c.tracking_after);
    if (!c.pause_after) {
      EXPECT_NE(test::read_file(rig.home.data_dir() / "config.json").find("\"pause\": null"), std::string::npos);
    }
  }
}

// A pause of five minutes taken while the wall clock ran a day ahead, which is then corrected:
// the pause ends five minutes after it began (by the monotonic clock), not a day later, and the
// end goes to the server as a resume (its copy of the pause still runs by the wall-clock times).
TEST(CaptureTick, PauseOutlivesNoClockSetBack) {
  Rig rig(true, true);
  rig.clock.set_wall_sec(kStart + 86400);
  const std::int64_t began = rig.now();
  const core::Config paused = apply_pause(rig.h.config, rig.h.session, 5, began);
  ASSERT_EQ(paused.pause, (core::Pause{"5min", began + 300, began}));
  rig.ticks(1);
  rig.clock.set_wall_sec(rig.now() - 86400);
  rig.ticks(298);
  EXPECT_FALSE(core::config_copy(rig.h.config).tracking);
  EXPECT_EQ(core::config_copy(rig.h.config).pause, paused.pause);  // what the frontend and server see
  EXPECT_TRUE(rig.drain_ai().size() > 0 && rig.segments().empty());

  rig.ticks(1);  // five minutes after the pause began
  const core::Config after = core::config_copy(rig.h.config);
  EXPECT_TRUE(after.tracking);
  EXPECT_FALSE(after.pause.has_value());
  EXPECT_EQ(after.pending_pause_change, (core::PauseChange{"resume", rig.now(), std::nullopt}));
  EXPECT_EQ(core::parse_config(test::read_file(rig.home.data_dir() / "config.json")).value(), after);
  EXPECT_TRUE(rig.state.accumulator.open.has_value());  // the same tick records again
}

TEST(CaptureTick, ManualPauseNeverRunsOut) {
  Rig rig(true, false);
  rig.set_config([](core::Config& c) { c.pause = core::Pause{"manual", std::nullopt, kStart}; });
  rig.ticks(3);
  EXPECT_TRUE(core::config_copy(rig.h.config).pause);
  EXPECT_FALSE(core::config_copy(rig.h.config).tracking);
}

TEST(CaptureTick, TabFreshnessFollowsExtensionContact) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> seen_ago;  // the extension's last keyed contact; none: never
    int tab_age;                           // seconds from taking the report to the judged tick
    bool used;
  };
  const std::vector<Case> cases = {
      {"100 s old, contact 10 s ago", 10, 100, true},
      {"100 s old, contact 200 s ago", 200, 100, false},
      {"100 s old, never in contact", std::nullopt, 100, false},
      {"59 s old, never in contact", std::nullopt, 59, true},
      {"60 s old, never in contact", std::nullopt, 60, false},
      {"149 s old, contact now", 0, 149, true},
      {"150 s old, contact now", 0, 150, false},
      {"100 s old, contact stamp in the future", -100, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.tabs.send(BrowserTab{"Example", "example.com", "/a", std::nullopt});
    rig.ticks(c.tab_age);  // taken on the first of these ticks, with the editor in front
    const std::int64_t judged = rig.now() + 1;
    rig.h.extension_seen_at->store(c.seen_ago ? judged - *c.seen_ago : 0);
    rig.activity.set_app("Firefox ESR", "Example");
    rig.ticks(1);  // opens the browser's segment from this tick's sample
    EXPECT_EQ(rig.state.accumulator.open->url_host.has_value(), c.used);
  }
}

TEST(CaptureTick, TabReportAppliesOnlyToABrowserInFront) {
  Rig rig;
  rig.set_config([](core::Config& c) { c.ocr = true; });
  rig.activity.set_app("Firefox ESR", "Example");
  rig.tabs.send(BrowserTab{"Example", "example.com", "/a", "page text"});
  rig.ticks(2);
  rig.activity.set_app("Editor", "main.cpp");
  rig.ticks(2);
  rig.activity.set_app("Firefox ESR", "Example");
  rig.tabs.send(BrowserTab{});  // the extension's clear report
  rig.ticks(2);
  rig.activity.set_app("Editor", "x");
  rig.ticks(1);
  auto segs = rig.segments();
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].app_name, "Firefox ESR");
  EXPECT_EQ(segs[0].url_host, "example.com");
  EXPECT_EQ(segs[0].url_path, "/a");
  EXPECT_EQ(segs[0].ocr_text, "page text");
  EXPECT_EQ(segs[1].app_name, "Editor");
  EXPECT_FALSE(segs[1].url_host);
  EXPECT_FALSE(segs[1].ocr_text);
  EXPECT_EQ(segs[2].app_name, "Firefox ESR");
  EXPECT_FALSE(segs[2].url_host);
  EXPECT_FALSE(segs[2].ocr_text);
}

TEST(CaptureTick, TabReportsAgeOutAfterSixtySeconds) {
  Rig rig;
  rig.activity.set_app("Google Chrome", "Docs");
  rig.tabs.send(BrowserTab{"Docs", "docs.example", "/d", std::nullopt});
  rig.ticks(59);  // taken at tick 1; fresh through tick 59 (58 s old)
  ASSERT_EQ(rig.state.accumulator.open->url_host, "docs.example");
  rig.ticks(10);
  // Stale reports add no host; the segment keeps the one it had.
  EXPECT_EQ(rig.state.accumulator.open->url_host, "docs.example");
  rig.activity.set_app("Google Chrome", "Other");
  rig.tabs.send(BrowserTab{"Other", "other.example", "/o", std::nullopt});
  rig.ticks(1);
  EXPECT_EQ(rig.state.accumulator.open->url_host, "other.example");
}

TEST(CaptureTick, OcrOffKeepsEveryTextOut) {
  for (bool ocr : {false, true}) {
    SCOPED_TRACE(ocr);
    Rig rig;
    rig.set_config([&](core::Config& c) { c.ocr = ocr; });
    rig.activity.set_app("Editor", "main.cpp");
    rig.ticks(30);
    EXPECT_EQ(rig.ocr_calls, ocr ? 1u : 0u);
    EXPECT_EQ(rig.state.accumulator.open->ocr_text, ocr ? std::optional<std::string>("on-screen words") : std::nullopt);
    EXPECT_EQ(rig.activity.grabs(), ocr ? 1u : 0u);
  }
}

TEST(CaptureTick, ScreenshotsEverySixtySecondsWhileAllowed) {
  Rig rig;
  rig.set_config([](core::Config& c) { c.screenshots = true; });
  rig.ticks(30);
  EXPECT_EQ(rig.screenshots(), 1u);  // the first capture tick of the run
  rig.ticks(30);
  EXPECT_EQ(rig.screenshots(), 1u);  // 30 s later: not due, and without OCR nothing is grabbed
  EXPECT_EQ(rig.activity.grabs(), 1u);
  rig.ticks(30);
  EXPECT_EQ(rig.screenshots(), 2u);
  {
    std::lock_guard lock(rig.h.screenshot_queue->mutex);
    EXPECT_EQ(rig.h.screenshot_queue->items.back().captured_at, (WallTime{kStart + 90, 0}));
    const auto& jpeg = rig.h.screenshot_queue->items.back().jpeg;
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xff);
    EXPECT_EQ(jpeg[1], 0xd8);
  }
  // Refused by the server: no more screenshots; OCR still grabs.
  rig.h.screenshots_allowed->store(false);
  rig.set_config([](core::Config& c) { c.ocr = true; });
  rig.ticks(60);
  EXPECT_EQ(rig.screenshots(), 2u);
  EXPECT_EQ(rig.activity.grabs(), 4u);
}

TEST(CaptureTick, NoTextEngineMeansNoTextForTheThreadsLife) {
  Rig rig;
  rig.set_config([](core::Config& c) {
    c.ocr = true;
    c.screenshots = true;
  });
  int made = 0;
  rig.cenv.make_text_engine = [&]() -> std::unique_ptr<platform::TextEngine> {
    ++made;
    return nullptr;
  };
  rig.ticks(90);
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(rig.state.accumulator.open->ocr_text);
  EXPECT_EQ(rig.screenshots(), 2u);  // the screenshots go on
  EXPECT_EQ(rig.activity.grabs(), 3u);
}

TEST(CaptureTick, IdleTicksAreNotCapturedAndSmallWindowsNeverAre) {
  Rig rig;
  rig.set_config([](core::Config& c) { c.ocr = true; });
  rig.activity.set_idle_ms(130000);
  rig.ticks(30);
  EXPECT_EQ(rig.activity.grabs(), 0u);
  rig.activity.set_idle_ms(0);
  platform::ForegroundWindow w;
  w.app_name = "Tiny";
  w.rect = platform::ScreenRect{0, 0, 39, 500};
  rig.activity.set_window(w);
  rig.ticks(30);
  EXPECT_EQ(rig.activity.grabs(), 0u);
  w.rect = platform::ScreenRect{0, 0, 40, 40};
  rig.activity.set_window(w);
  rig.ticks(30);
  EXPECT_EQ(rig.activity.grabs(), 1u);
}

TEST(CaptureTick, TerminalShowingAnAssistantGivesAScreenObservation) {
  Rig rig;
  rig.set_config([](core::Config& c) { c.ocr = true; });
  rig.ocr_text = "✻ Working… (12s · esc to interrupt)";
  rig.activity.set_app("gnome-terminal", "~/src/app");
  rig.ticks(30);
  auto ticks = rig.drain_ai();
  ASSERT_EQ(ticks.size(), 1u);
  const auto& obs = std::get<AiTickRecord>(ticks[0]).observations;
  ASSERT_EQ(obs.size(), 1u);
  EXPECT_EQ(obs[0].external_id, screen_session_id("gnome-terminal"));
  EXPECT_EQ(obs[0].title, "~/src/app");
  EXPECT_EQ(obs[0].state, probes::SampleState::Working);
}

TEST(CaptureTick, GoingIdleTakesBackTwoMinutesOnce) {
  Rig rig;
  rig.ticks(50);
  ASSERT_EQ(rig.h.today->today_sec.load(), 50u);
  rig.activity.set_idle_ms(120000);
  rig.ticks(5);
  EXPECT_EQ(rig.h.today->today_sec.load(), 0u);  // 50 - 120, never below 0
  rig.activity.set_idle_ms(1000);
  rig.ticks(200);
  EXPECT_EQ(rig.h.today->today_sec.load(), 200u);
  rig.activity.set_idle_ms(125000);
  rig.ticks(3);
  EXPECT_EQ(rig.h.today->today_sec.load(), 80u);  // becoming idle again takes back another 120
}

TEST(CaptureTick, IdleTicksLeaveSessionAndStreakAlone) {
  Rig rig;
  rig.ticks(5);
  const core::SessionState before = rig.session();
  ASSERT_EQ(before.last_activity, kStart + 5);
  ASSERT_EQ(before.streak_start, kStart + 1);
  rig.activity.set_idle_ms(300000);
  rig.activity.set_app("Editor", "other.cpp");
  rig.ticks(120);
  const core::SessionState after = rig.session();
  EXPECT_EQ(after.last_activity, kStart + 5);
  EXPECT_EQ(after.started_at, kStart + 1);  // 120 idle ticks do not reset the session
  EXPECT_EQ(after.streak_start, kStart + 1);
  EXPECT_EQ(after.minute_activity, before.minute_activity);
  EXPECT_EQ(after.current_title, "other.cpp");
  rig.ticks(900 - 120 - 1);  // 899 s since the last active tick: still no reset
  EXPECT_TRUE(rig.session().started_at);
  rig.ticks(1);  // 900 s
  EXPECT_FALSE(rig.session().started_at);
  EXPECT_FALSE(rig.session().streak_start);
  // The first active tick starts a new session and streak.
  rig.activity.set_idle_ms(0);
  rig.ticks(1);
  EXPECT_EQ(rig.session().started_at, rig.now());
  EXPECT_EQ(rig.session().streak_start, rig.now());
}

TEST(CaptureTick, MinuteSeriesKeepsThirtyMinutesOfAtMostSixtySeconds) {
  Rig rig;
  rig.ticks(31 * 60);
  const core::SessionState st = rig.session();
  ASSERT_EQ(st.minute_activity.size(), 30u);
  const std::int64_t minute = rig.now() / 60;
  EXPECT_EQ(st.minute_activity.back().first, minute);
  EXPECT_EQ(st.minute_activity.front().first, minute - 29);
  for (std::size_t i = 0; i + 1 < st.minute_activity.size(); ++i) EXPECT_EQ(st.minute_activity[i].second, 60u);
}

TEST(CaptureTick, ApplicationChangeRestartsTheStreak) {
  Rig rig;
  rig.ticks(3);
  rig.activity.set_app("Terminal", std::nullopt);
  rig.ticks(1);
  const core::SessionState st = rig.session();
  EXPECT_EQ(st.current_app, "Terminal");
  EXPECT_EQ(st.current_title, "");
  EXPECT_EQ(st.streak_start, rig.now());
  EXPECT_EQ(st.started_at, kStart + 1);
}

TEST(CaptureTick, IdleReadingThatFailsIsCarriedForward) {
  Rig rig;
  rig.activity.set_idle_ms(std::nullopt);
  rig.ticks(1);
  EXPECT_FALSE(rig.state.last_idle_reading);
  EXPECT_FALSE(rig.state.was_idle);
  rig.activity.set_idle_ms(10000);
  rig.ticks(1);
  rig.activity.set_idle_ms(std::nullopt);
  rig.ticks(200);  // a reading under 120 s is used again unchanged: never idle
  EXPECT_FALSE(rig.state.was_idle);
  rig.activity.set_idle_ms(119000);
  rig.ticks(1);
  rig.activity.set_idle_ms(std::nullopt);
  rig.ticks(5);
  EXPECT_FALSE(rig.state.was_idle);
  rig.activity.set_idle_ms(120000);
  rig.ticks(1);
  rig.activity.set_idle_ms(std::nullopt);
  const std::uint64_t before = rig.h.today->today_sec.load();
  rig.ticks(10);  // a reading of 120 s or more grows with the time since it was taken
  EXPECT_TRUE(rig.state.was_idle);
  EXPECT_EQ(rig.h.today->today_sec.load(), before);
  EXPECT_EQ(rig.state.accumulator.open->idle_total, 130u);
}

TEST(CaptureTick, NewLocalDayZeroesTodaysCounters) {
  Rig rig;
  rig.zone.set(3600 * 20);  // 04:05 UTC is 00:05 of the next day here
  rig.h.today->counted_day.store(0);
  rig.ticks(1);
  const std::uint64_t day = rig.h.today->counted_day.load();
  rig.ticks(9);
  EXPECT_EQ(rig.h.today->today_sec.load(), 10u);
  rig.h.today->ai_today_sec.store(7);
  rig.h.today->target_sec.store(3600);
  rig.clock.set_wall_sec(rig.now() + 86400);
  rig.ticks(1);
  EXPECT_EQ(rig.h.today->counted_day.load(), day + 1);
  EXPECT_EQ(rig.h.today->today_sec.load(), 1u);
  EXPECT_EQ(rig.h.today->ai_today_sec.load(), 0u);
  EXPECT_EQ(rig.h.today->target_sec.load(), 3600u);
  // Idle ticks do not roll the day.
  rig.activity.set_idle_ms(200000);
  rig.clock.set_wall_sec(rig.now() + 86400);
  rig.ticks(1);
  EXPECT_EQ(rig.h.today->counted_day.load(), day + 1);
}

TEST(RollTodayCounters, LocalCalendarDay) {
  core::TodayTotals t;
  // 1970-01-01 is day 719163 counted from 0001-01-01 as day 1.
  EXPECT_EQ(roll_today_counters(t, WallTime{0, 0}, nullptr), 719163u);
  EXPECT_EQ(roll_today_counters(t, WallTime{-1, 0}, nullptr), 719162u);
  const platform::FakeZone east(1), west(-3600);
  EXPECT_EQ(roll_today_counters(t, WallTime{86399, 0}, &east), 719164u);
  EXPECT_EQ(roll_today_counters(t, WallTime{100, 0}, &west), 719162u);
}

TEST(CaptureTick, SnapshotsEveryTwentySeconds) {
  Rig rig;
  rig.ticks(19);
  EXPECT_TRUE(rig.segments().empty());
  rig.ticks(1);  // open since tick 1: 19 s old at tick 20... pushed once it is 20 s old
  rig.ticks(1);
  auto segs = rig.segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].start, rfc(kStart + 1));
  EXPECT_EQ(segs[0].end, rfc(kStart + 21));
  rig.ticks(19);
  EXPECT_EQ(rig.segments()[0].end, rfc(kStart + 21));
  rig.ticks(1);
  segs = rig.segments();
  ASSERT_EQ(segs.size(), 1u);  // replaced: same start and application
  EXPECT_EQ(segs[0].end, rfc(kStart + 41));
  // A closed segment is pushed once; the next snapshot waits 20 s after the new one's start.
  rig.activity.set_app("Terminal", std::nullopt);
  rig.ticks(1);
  segs = rig.segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].end, rfc(kStart + 42));
  rig.ticks(19);
  EXPECT_EQ(rig.segments().size(), 1u);
  rig.ticks(1);
  segs = rig.segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[1].app_name, "Terminal");
  EXPECT_EQ(segs[1].end, rfc(kStart + 62));
}

TEST(CaptureTick, ForegroundFailureAndBadWindowsAreTicksWithoutSample) {
  struct Case {
    const char* name;
    std::optional<platform::ForegroundWindow> window;
    bool sample;
    std::optional<std::string> title;  // as the segment keeps it
  };
  auto win = [](std::string app, std::optional<std::string> title) {
    platform::ForegroundWindow w;
    w.app_name = std::move(app);
    w.title = std::move(title);
    return w;
  };
  const std::string huge(100 * 1024, 'x');
  const std::vector<Case> cases = {
      {"query fails", std::nullopt, false, std::nullopt},
      {"blank name", win("  \t", "t"), false, std::nullopt},
      {"no title", win("App", std::nullopt), true, std::nullopt},
      {"blank title", win("App", "  \u3000 "), true, std::nullopt},
      {"invalid UTF-8 title", win("App", "a\xff\xfe" "b"), true, "a\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"invalid UTF-8 name", win("Ap\xc3", "t"), true, "t"},
      {"100 KB title", win("App", huge), true, std::string(1024, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.activity.set_window(c.window);
    rig.ticks(3);
    rig.activity.set_window(std::nullopt);
    rig.ticks(1);
    auto segs = rig.segments();
    EXPECT_EQ(segs.size(), c.sample ? 1u : 0u);
    EXPECT_EQ(rig.h.today->today_sec.load(), c.sample ? 3u : 0u);
    if (!segs.empty()) {
      EXPECT_EQ(segs[0].window_title, c.title);
      EXPECT_TRUE(core::is_valid_utf8(segs[0].app_name));
    }
  }
}

TEST(CaptureTick, ClockJumpsByHours) {
  Rig rig;
  rig.ticks(5);
  rig.clock.set_wall_sec(rig.now() - 3 * 3600);  // backwards: the segment goes on
  rig.ticks(5);
  EXPECT_TRUE(rig.segments().empty());
  EXPECT_EQ(rig.state.accumulator.open->started_at.sec, kStart + 1);
  rig.clock.set_wall_sec(rig.now() + 6 * 3600);  // forwards: a gap closes it
  rig.ticks(1);
  auto segs = rig.segments();
  ASSERT_EQ(segs.size(), 1u);
  // Its last tick lies before its start, so it ends one tick after its start.
  EXPECT_EQ(segs[0].start, rfc(kStart + 1));
  EXPECT_EQ(segs[0].end, rfc(kStart + 2));
  // After a jump forward the same way, the end is the last tick.
  rig.ticks(5);
  rig.clock.set_wall_sec(rig.now() + 2 * 3600);
  rig.ticks(1);
  segs = rig.segments();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[1].end, rfc(rig.now() - 1 - 2 * 3600));
  EXPECT_EQ(rig.h.today->today_sec.load(), 17u);
}

TEST(CaptureTick, IconsAreTriedOncePerApplicationAndTheMapRefills) {
  Rig rig;
  platform::IconPixels icon;
  icon.width = 2;
  icon.height = 2;
  icon.rgba.assign(16, 0xff);
  rig.activity.set_icon(icon);
  rig.ticks(2);
  {
    std::lock_guard lock(rig.h.app_icons->mutex);
    ASSERT_EQ(rig.h.app_icons->icons.size(), 1u);
    EXPECT_EQ(rig.h.app_icons->icons.at("Editor").rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  }
  rig.activity.set_icon(std::nullopt);
  rig.activity.set_app("NoIcon", std::nullopt);
  const std::size_t queries = rig.activity.window_queries();
  rig.ticks(3);  // tried on the first tick only
  EXPECT_EQ(rig.activity.window_queries(), queries + 3 + 1);
  rig.activity.set_icon(icon);
  for (int i = 0; i < 199; ++i) {
    rig.activity.set_app("App " + std::to_string(i), std::nullopt);
    rig.ticks(1);
  }
  {
    std::lock_guard lock(rig.h.app_icons->mutex);
    EXPECT_EQ(rig.h.app_icons->icons.size(), 200u);
  }
  rig.activity.set_app("App 201", std::nullopt);
  rig.ticks(1);
  {
    std::lock_guard lock(rig.h.app_icons->mutex);
    EXPECT_EQ(rig.h.app_icons->icons.size(), 1u);
    EXPECT_TRUE(rig.h.app_icons->icons.count("App 201"));
  }
  EXPECT_TRUE(rig.state.icons.attempted.empty());  // emptied with the map
}

TEST(CaptureLoop, StartsTheCollectorAndClosesUpAtExit) {
  Rig rig;
  std::vector<AiTick> seen;
  const auto ai_sessions = rig.h.ai_sessions;
  const auto today_handle = rig.h.today;
  bool got_web = false;
  CollectorStarter starter = [&](core::Receiver<AiTick> ticks, core::Receiver<probes::AiSample> web, core::AiSessionBuffer buf,
                                 core::TodayHandle today, probes::ChatProjects) -> Result<core::WorkerThread> {
    got_web = static_cast<bool>(web) && buf == ai_sessions && today == today_handle;
    return core::spawn_thread([&seen, ticks = std::move(ticks)]() mutable {
      while (auto t = ticks.recv()) seen.push_back(std::move(*t));
    });
  };
  auto [wtx, wrx] = core::make_channel<probes::AiSample>();
  rig.h.web_observations = std::move(wrx);

  // Stop after 45 waits: one collector tick, then the exit steps.
  auto running = rig.h.running;
  rig.clock.on_wait([&](platform::MonotonicInstant) {
    if (rig.clock.waits() >= 45) {
      running->store(false);
      rig.stop.request();
    }
  });
  auto segments = rig.h.segments;
  capture_loop(std::move(rig.h), rig.cenv, starter);  // returns once the collector has drained and ended
  rig.h.segments = segments;
  EXPECT_TRUE(got_web);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(is_flush(seen[0]));
  auto segs = rig.segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].end, rfc(rig.now()));
}

TEST(CaptureLoop, RunsWithTheProgramsCollector) {
  Rig rig;
  auto running = rig.h.running;
  rig.clock.on_wait([&](platform::MonotonicInstant) {
    if (rig.clock.waits() >= 35) {
      running->store(false);
      rig.stop.request();
    }
  });
  auto segments = rig.h.segments;
  capture_loop(std::move(rig.h), rig.cenv, ai_collector_starter());  // returns once the collector ended
  std::lock_guard lock(segments->mutex);
  EXPECT_EQ(segments->items.size(), 1u);
}

TEST(CaptureLoop, CollectorThatCannotStartEndsTheThread) {
  Rig rig;
  CollectorStarter starter = [](core::Receiver<AiTick>, core::Receiver<probes::AiSample>, core::AiSessionBuffer, core::TodayHandle,
                                probes::ChatProjects) -> Result<core::WorkerThread> { return make_error("no thread"); };
  auto segments = rig.h.segments;
  capture_loop(std::move(rig.h), rig.cenv, starter);
  rig.h.segments = segments;
  EXPECT_EQ(rig.clock.waits(), 0u);
  EXPECT_TRUE(rig.segments().empty());
}

}  // namespace
}  // namespace kestrum::capture
