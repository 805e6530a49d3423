// Pause expiry, remote commands and the server's pause, on the settings alone.
#include "core/remote_commands.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/temp_home.h"

namespace kestrum::core {
namespace {

Config paired() {
  Config c;
  c.device_token = "tok";
  return c;
}

Config stopped() {
  Config c = paired();
  c.pause = Pause{"stopped", std::nullopt, 100};
  return c;
}

ReplyPause wire(std::int64_t at, std::optional<std::int64_t> until) {
  return ReplyPause{ReplyPause::Kind::kPause, WirePause{at, until, "web"}};
}
const ReplyPause kNull{ReplyPause::Kind::kNull, {}};
const ReplyPause kAbsent{};

TEST(RemoteCommands, StartEndsAStopOrAPendingConfirmation) {
  kestrum::test::TempHome home;
  Config c = stopped();
  const std::vector<Command> commands = {{"c1", "start", std::nullopt}, {"c2", "start", std::nullopt},
                                         {"c3", "pause", 30}};
  AppliedCommands applied = apply_remote_commands(commands, c);
  EXPECT_TRUE(applied.changed);
  EXPECT_EQ(applied.done_ids, (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_TRUE(c.tracking);
  EXPECT_FALSE(c.pause.has_value());
  EXPECT_EQ(kestrum::test::log_messages(home),
            "heartbeat: remote start applied\n"
            "heartbeat: remote start ignored (device not stopped)\n"
            "heartbeat: bridge command pause acknowledged (reply.pause is authoritative)\n");

  c = paired();
  c.confirm_pending = true;
  EXPECT_TRUE(apply_remote_commands(commands, c).changed);
  EXPECT_TRUE(c.tracking);
  EXPECT_FALSE(c.confirm_pending);

  // Not paired: the start clears the stop but tracking stays off.
  c = stopped();
  c.device_token.clear();
  EXPECT_TRUE(apply_remote_commands(commands, c).changed);
  EXPECT_FALSE(c.tracking);
  EXPECT_FALSE(c.pause.has_value());

  // A manual pause is not a stop: ignored.
  c = paired();
  c.pause = Pause{"manual", std::nullopt, 1};
  applied = apply_remote_commands(std::vector<Command>{{"x", "start", std::nullopt}}, c);
  EXPECT_FALSE(applied.changed);
  EXPECT_TRUE(c.pause.has_value());
  EXPECT_TRUE(apply_remote_commands({}, c).done_ids.empty());
}

TEST(RemoteCommands, ReplyPauseCases) {
  struct Case {
    const char* name;
    Config before;
    ReplyPause pause;
    bool tracking;
    std::optional<Pause> after;
  };
  Config manual = paired();
  manual.pause = Pause{"manual", std::nullopt, 1};
  Config pending = paired();
  pending.confirm_pending = true;
  Config on = paired();
  on.tracking = true;
  const Case cases[] = {
      {"absent changes nothing", manual, kAbsent, false, manual.pause},
      {"null resumes", manual, kNull, true, std::nullopt},
      {"a stop stands", stopped(), kNull, false, stopped().pause},
      {"a stop stands against a pause", stopped(), wire(1000, 4600), false, stopped().pause},
      {"a pending confirmation stands", pending, kNull, false, std::nullopt},
      {"an hour", on, wire(1000, 4600), false, Pause{"1hour", 4600, 1000}},
      {"1.5 minutes round up", on, wire(1000, 1090), false, Pause{"2min", 1090, 1000}},
      {"under half a minute", on, wire(1000, 1029), false, Pause{"0min", 1029, 1000}},
      {"end before start", on, wire(1000, 10), false, Pause{"0min", 10, 1000}},
      {"two hours", on, wire(0, 7200), false, Pause{"120min", 7200, 0}},
      {"without end", on, wire(1000, std::nullopt), false, Pause{"manual", std::nullopt, 1000}},
      {"huge", on, wire(0, std::numeric_limits<std::int64_t>::max()), false,
       Pause{"4294967295min", std::numeric_limits<std::int64_t>::max(), 0}},
  };
  for (const Case& c : cases) {
    Config config = c.before;
    apply_reply_pause(c.pause, config);
    EXPECT_EQ(config.tracking, c.tracking) << c.name;
    EXPECT_EQ(config.pause, c.after) << c.name;
  }
}

TEST(RemoteCommands, PauseExpiry) {
  const platform::MonotonicInstant t0{};
  PauseDeadline deadline;
  Config c = paired();
  c.pause = Pause{"45min", 1000, 100};
  EXPECT_EQ(expire_pause(c, 999, t0, deadline), PauseEnd::kNone);
  EXPECT_FALSE(c.tracking);
  EXPECT_EQ(expire_pause(c, 1000, t0, deadline), PauseEnd::kReached);
  EXPECT_TRUE(c.tracking);
  EXPECT_FALSE(c.pause.has_value());

  c = paired();
  c.pause = Pause{"manual", std::nullopt, 100};
  EXPECT_EQ(expire_pause(c, 1 << 30, t0 + std::chrono::hours(1000), deadline), PauseEnd::kNone);  // no end
  c = stopped();
  EXPECT_EQ(expire_pause(c, 1 << 30, t0 + std::chrono::hours(1000), deadline), PauseEnd::kNone);
  c = paired();
  c.tracking = true;
  c.pause = Pause{"45min", 1000, 100};  // tracking already: left alone
  EXPECT_EQ(expire_pause(c, 2000, t0, deadline), PauseEnd::kNone);
}

// A pause's end is held against the monotonic clock as well: a wall clock set back never makes it
// run past its length; one set forward still ends it early.
TEST(RemoteCommands, PauseEndOnTheMonotonicClock) {
  using std::chrono::seconds;
  constexpr std::int64_t kDay = 86400;
  constexpr std::int64_t kAhead = 1800000000 + kDay;  // a wall clock a day ahead
  struct Step {
    std::int64_t now;
    seconds mono;  // since the first step
    PauseEnd end;
    bool again = false;  // the same pause is set again first (as the server sends it back)
  };
  struct Case {
    const char* name;
    Pause pause;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"five minutes set a day ahead, the clock corrected",
       Pause{"5min", kAhead + 300, kAhead},
       {{kAhead, seconds(0), PauseEnd::kNone},
        {kAhead - kDay + 10, seconds(10), PauseEnd::kNone},
        {kAhead - kDay + 299, seconds(299), PauseEnd::kNone},
        {kAhead - kDay + 300, seconds(300), PauseEnd::kCutShort},
        {kAhead - kDay + 400, seconds(400), PauseEnd::kCutShort, true}}},
      {"the clock set forward",
       Pause{"5min", 1000 + 300, 1000},
       {{1000, seconds(0), PauseEnd::kNone}, {1000 + kDay, seconds(1), PauseEnd::kReached}}},
      {"a right clock: both ends agree",
       Pause{"5min", 1000 + 300, 1000},
       {{1000, seconds(0), PauseEnd::kNone}, {1299, seconds(299), PauseEnd::kNone}, {1300, seconds(300), PauseEnd::kReached}}},
      {"set in an earlier run, 100 s ago",
       Pause{"5min", 1000 + 300, 1000},
       {{1100, seconds(0), PauseEnd::kNone}, {1299, seconds(199), PauseEnd::kNone}, {1300, seconds(200), PauseEnd::kReached}}},
      {"set in an earlier run, the clock set back a day since",
       Pause{"5min", 1000 + 300, 1000},
       {{1000 - kDay, seconds(0), PauseEnd::kNone}, {1000 - kDay + 300, seconds(300), PauseEnd::kCutShort}}},
      {"an end before its start", Pause{"0min", 900, 1000}, {{800, seconds(0), PauseEnd::kCutShort}}},
      {"times at the ends of the range",
       Pause{"1min", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()},
       {{0, seconds(0), PauseEnd::kNone}, {0, std::chrono::hours(24 * 365 * 50), PauseEnd::kNone}}},
  };
  const platform::MonotonicInstant t0 = platform::MonotonicInstant{} + std::chrono::hours(1);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    PauseDeadline deadline;
    Config c = paired();
    c.pause = row.pause;
    for (const Step& step : row.steps) {
      if (step.again) {
        c.tracking = false;
        c.pause = row.pause;
      }
      EXPECT_EQ(expire_pause(c, step.now, t0 + step.mono, deadline), step.end) << step.now;
      EXPECT_EQ(c.tracking, step.end != PauseEnd::kNone);
      EXPECT_EQ(c.pause.has_value(), step.end == PauseEnd::kNone);
    }
  }
}

}  // namespace
}  // namespace kestrum::core
