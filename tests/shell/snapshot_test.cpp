#include <gtest/gtest.h>

#include "platform/fakes/fake_clock.h"
#include "shell/session_snapshot.h"

namespace kestrum::shell {
namespace {

constexpr std::int64_t kNow = 1765944306;  // minute index 29432405, 6 s into the minute

core::SessionState running_session(std::optional<std::int64_t> last_activity) {
  core::SessionState s;
  s.started_at = kNow - 600;
  s.last_activity = last_activity;
  s.streak_start = kNow - 300;
  return s;
}

struct WordCase {
  const char* name;
  core::SessionState session;
  bool tracking;
  std::optional<core::Pause> pause;
  const char* word;
};

TEST(SessionSnapshot, StateWords) {
  const WordCase cases[] = {
      {"input 59 s ago", running_session(kNow - 59), true, std::nullopt, "active"},
      {"input 60 s ago", running_session(kNow - 60), true, std::nullopt, "idle"},
      {"no input time yet", running_session(std::nullopt), true, std::nullopt, "active"},
      {"no session", core::SessionState{std::nullopt, kNow, std::nullopt, {}, {}, {}}, true, std::nullopt, "idle"},
      {"pause ignored while tracking", running_session(kNow), true, core::Pause{"manual", std::nullopt, kNow}, "active"},
      {"off", running_session(kNow), false, std::nullopt, "off"},
      {"stopped", core::SessionState{}, false, core::Pause{"stopped", std::nullopt, kNow}, "stopped"},
      {"manual", core::SessionState{}, false, core::Pause{"manual", std::nullopt, kNow}, "paused"},
      {"1hour", core::SessionState{}, false, core::Pause{"1hour", kNow + 3600, kNow}, "paused"},
      {"15min", core::SessionState{}, false, core::Pause{"15min", kNow + 900, kNow}, "paused"},
      {"Stopped is not stopped", core::SessionState{}, false, core::Pause{"Stopped", std::nullopt, kNow}, "paused"},
  };
  for (const WordCase& c : cases) {
    SessionSnapshot s = snapshot_session(c.session, kNow, c.tracking, c.pause);
    EXPECT_EQ(s.state, c.word) << c.name;
    EXPECT_EQ(s.pause, c.pause) << c.name;
  }
}

TEST(SessionSnapshot, StartAndStreak) {
  core::SessionState s = running_session(kNow);
  s.current_app = "Firefox";
  SessionSnapshot snap = snapshot_session(s, kNow, true, std::nullopt);
  EXPECT_EQ(snap.started_at_ms, (kNow - 600) * 1000);
  EXPECT_EQ(snap.streak_sec, 300);
  EXPECT_EQ(snap.current_app, "Firefox");
  EXPECT_FALSE(snap.current_title);

  s.streak_start = kNow + 5;  // later than now
  EXPECT_EQ(snapshot_session(s, kNow, true, std::nullopt).streak_sec, 0);
  s.streak_start = kNow - 100;
  s.started_at.reset();  // a streak without a session
  snap = snapshot_session(s, kNow, true, std::nullopt);
  EXPECT_EQ(snap.streak_sec, 0);
  EXPECT_FALSE(snap.started_at_ms);
}

TEST(SessionSnapshot, WaveSlots) {
  core::SessionState s;
  const std::int64_t minute = kNow / 60;
  s.minute_activity = {{minute - 30, 60}, {minute - 29, 6}, {minute - 1, 45}, {minute, 30}, {minute, 60}};
  SessionSnapshot snap = snapshot_session(s, kNow, true, std::nullopt);
  EXPECT_FLOAT_EQ(snap.wave[0], 0.1f);    // 29 minutes ago; the entry 30 minutes ago is outside
  EXPECT_FLOAT_EQ(snap.wave[28], 0.75f);
  EXPECT_FLOAT_EQ(snap.wave[29], 0.5f);   // the first entry of the current minute counts
  for (int i = 1; i < 28; ++i) EXPECT_EQ(snap.wave[i], 0.0f) << i;
  EXPECT_EQ(snapshot_session(core::SessionState{}, kNow, true, std::nullopt).wave,
            (std::array<float, SESSION_WAVE_SLOTS>{}));
}

TEST(SessionSnapshot, MinuteIndexRoundsDown) {
  struct Case {
    std::int64_t now;
    std::int64_t current_minute;
  } cases[] = {{59, 0}, {60, 1}, {0, 0}, {-1, -1}, {-60, -1}, {-61, -2}};
  for (const Case& c : cases) {
    core::SessionState s;
    s.minute_activity = {{c.current_minute, 60}, {c.current_minute + 1, 30}};
    SessionSnapshot snap = snapshot_session(s, c.now, false, std::nullopt);
    EXPECT_EQ(snap.wave[29], 1.0f) << c.now;
    EXPECT_EQ(snap.wave[28], 0.0f) << c.now;
  }
}

TEST(TrackingStateJson, WordAndPauseEnd) {
  platform::FakeClock clock(platform::WallTime{kNow, 0});
  auto session = std::make_shared<core::SharedSession>();
  session->state = running_session(kNow - 10);
  core::Config paired;
  paired.device_token = "tok";
  paired.tracking = true;
  EXPECT_EQ(tracking_state_json(session, paired, clock), R"({"state":"active","until":null})");

  core::Config timed = paired;
  timed.tracking = false;
  timed.pause = core::Pause{"15min", kNow + 900, kNow};
  EXPECT_EQ(tracking_state_json(session, timed, clock), R"({"state":"paused","until":1765945206})");
  timed.pause->until.reset();
  EXPECT_EQ(tracking_state_json(session, timed, clock), R"({"state":"paused","until":null})");

  core::Config unpaired = paired;  // tracking without a token counts as not tracking
  unpaired.device_token.clear();
  EXPECT_EQ(tracking_state_json(session, unpaired, clock), R"({"state":"off","until":null})");
}

}  // namespace
}  // namespace kestrum::shell
