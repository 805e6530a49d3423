// The headless agent's AI-session tracking tick by tick on synthetic samples: opening, crediting,
// merging, ending, live snapshots and the buffer cap.
#include "headless/session_tracking.h"

#include <gtest/gtest.h>

#include "core/outbox.h"
#include "core/time_format.h"
#include "support/records.h"
#include "support/temp_home.h"

namespace kestrum::headless {
namespace {

using probes::AiSample;
using probes::SampleState;

constexpr std::int64_t T0 = 1767225600;  // 2026-01-01T00:00:00Z

AiSample sample(std::string id, SampleState state, std::uint64_t tokens = 0, bool active = true) {
  AiSample s = test::working_sample("claude-code", std::move(id), "/srv/app", tokens);
  s.state = state;
  s.active = active;
  return s;
}

std::string rfc(std::int64_t sec) { return core::format_rfc3339_utc(sec, 0); }

struct Tracker {
  SessionTracking state;
  std::vector<core::AiSessionOut> buffer;
  bool tick(std::int64_t at, std::vector<AiSample> samples, bool tracking = true, bool parked = false) {
    return track_ai_sessions(samples, tracking, parked, at, state, buffer);
  }
  const capture::OpenAiSession& open(const std::string& id, const std::string& tool = "claude-code") {
    return state.tracker.sessions().at(capture::AiSessionKey{tool, id});
  }
};

TEST(AiTracking, OpensCreditsAndSnapshotsAWorkingSession) {
  kestrum::test::TempHome home;
  Tracker t;
  AiSample first = sample("abc", SampleState::Working, 100, /*active=*/false);
  first.model = "m1";
  first.cost_usd = 0.5;
  EXPECT_FALSE(t.tick(T0, {first}));  // not active yet: no snapshot
  const capture::OpenAiSession& s = t.open("abc");
  EXPECT_EQ(s.run_id, "abc-r" + std::to_string(T0));
  EXPECT_EQ(s.working_sec, 30u);
  EXPECT_EQ(s.started_at.sec, T0);
  EXPECT_TRUE(t.buffer.empty());

  AiSample second = sample("abc", SampleState::Working, 50);
  second.model = "m2";
  second.project_path = "/srv/app";
  second.chat_project_id = "prj";
  EXPECT_TRUE(t.tick(T0 + 30, {second}));
  ASSERT_EQ(t.buffer.size(), 1u);
  core::AiSessionOut snap = t.buffer[0];
  EXPECT_EQ(snap.external_id, "abc-r" + std::to_string(T0));
  EXPECT_EQ(snap.start, rfc(T0));
  EXPECT_EQ(snap.end, rfc(T0 + 30));
  EXPECT_EQ(snap.working_sec, 60u);
  EXPECT_EQ(snap.tokens, 150u);
  EXPECT_EQ(snap.cost_usd, 0.5);
  EXPECT_EQ(snap.model, "m1");  // the first model stays
  EXPECT_EQ(snap.chat_project_id, "prj");
  EXPECT_EQ(snap.source, "probe");

  // The next snapshot replaces the previous one.
  EXPECT_TRUE(t.tick(T0 + 60, {sample("abc", SampleState::Working, 0)}));
  ASSERT_EQ(t.buffer.size(), 1u);
  EXPECT_EQ(t.buffer[0].working_sec, 90u);
  EXPECT_EQ(t.buffer[0].end, rfc(T0 + 60));
}

TEST(AiTracking, WaitingStalledAndCappedCredit) {
  Tracker t;
  t.tick(T0, {sample("w", SampleState::WaitingUser)});
  t.tick(T0 + 30, {sample("w", SampleState::WaitingUser)});
  t.tick(T0 + 60, {sample("w", SampleState::WaitingUser)});
  EXPECT_EQ(t.open("w").waiting_sec, 90u);
  EXPECT_EQ(t.open("w").stalled_sec, 90u);
  EXPECT_EQ(t.open("w").working_sec, 0u);
  EXPECT_TRUE(t.buffer.empty());  // an active agent that only waited: no snapshot

  t.tick(T0 + 260, {sample("w", SampleState::Running)});  // 200 s later: at most 120 credited
  EXPECT_EQ(t.open("w").waiting_sec, 210u);
  EXPECT_EQ(t.open("w").stalled_sec, 90u);
  t.tick(T0 + 200, {sample("w", SampleState::Running)});  // the clock went back: nothing
  EXPECT_EQ(t.open("w").waiting_sec, 210u);
}

TEST(AiTracking, MergesSamplesOfOneSession) {
  Tracker t;
  AiSample a = sample("m", SampleState::Running, 100);
  a.project_path.reset();
  AiSample b = sample("m", SampleState::Working, 50);
  b.project_path = "/srv/b";
  b.title = "t";
  t.tick(T0, {a, b});
  const capture::OpenAiSession& s = t.open("m");
  EXPECT_EQ(s.working_sec, 30u);
  EXPECT_EQ(s.waiting_sec, 0u);
  EXPECT_EQ(s.tokens, 150u);
  EXPECT_EQ(s.project_path, "/srv/b");
  EXPECT_EQ(s.title, "t");
  EXPECT_EQ(t.state.tracker.sessions().size(), 1u);
}

TEST(AiTracking, EndsAfterTwoMinutesUnseenAndReopensWithANewSuffix) {
  Tracker t;
  t.tick(T0, {sample("e", SampleState::Working, 0, false)});
  t.tick(T0 + 119, {});
  EXPECT_EQ(t.state.tracker.sessions().size(), 1u);
  EXPECT_TRUE(t.tick(T0 + 120, {}));
  EXPECT_TRUE(t.state.tracker.sessions().empty());
  ASSERT_EQ(t.buffer.size(), 1u);
  EXPECT_EQ(t.buffer[0].external_id, "e-r" + std::to_string(T0));
  EXPECT_EQ(t.buffer[0].end, rfc(T0));

  t.tick(T0 + 300, {sample("e", SampleState::Working, 0, false)});
  EXPECT_EQ(t.open("e").run_id, "e-r" + std::to_string(T0 + 300));
  EXPECT_EQ(t.open("e").working_sec, 120u);  // 180 s since the last tracking tick, capped
}

TEST(AiTracking, ParkedTakesNoSnapshotButStillEnds) {
  Tracker t;
  t.tick(T0, {sample("p", SampleState::Working)}, true, /*parked=*/true);
  t.tick(T0 + 30, {sample("p", SampleState::Working)}, true, true);
  EXPECT_TRUE(t.buffer.empty());
  EXPECT_TRUE(t.tick(T0 + 150, {}, true, true));
  EXPECT_EQ(t.buffer.size(), 1u);
}

TEST(AiTracking, TrackingOffDrainsOnceAndRestartsTheCredit) {
  Tracker t;
  t.tick(T0, {sample("a", SampleState::Working, 0, false), sample("b", SampleState::Running)});
  // The tick scanned, then the reply turned tracking off: the samples are dropped.
  EXPECT_TRUE(t.tick(T0 + 30, {sample("a", SampleState::Working)}, /*tracking=*/false));
  EXPECT_EQ(t.buffer.size(), 2u);
  EXPECT_TRUE(t.state.tracker.sessions().empty());
  EXPECT_FALSE(t.tick(T0 + 60, {}, false));
  EXPECT_EQ(t.buffer.size(), 2u);
  t.tick(T0 + 1000, {sample("a", SampleState::Working, 0, false)});
  EXPECT_EQ(t.open("a").working_sec, 30u);  // the default credit after a pause
}

TEST(AiTracking, BufferCap) {
  kestrum::test::TempHome home;
  std::vector<core::AiSessionOut> buffer(core::AI_SESSION_BUFFER_CAP);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i].external_id = std::to_string(i);
  std::vector<core::AiSessionOut> more(3);
  more[2].external_id = "last";
  buffer_ai_sessions(buffer, more);
  EXPECT_EQ(buffer.size(), core::AI_SESSION_BUFFER_CAP);
  EXPECT_EQ(buffer.front().external_id, "3");
  EXPECT_EQ(buffer.back().external_id, "last");
  EXPECT_EQ(kestrum::test::log_messages(home), "buffer cap hit: dropped 3 oldest AI session(s)\n");
}

}  // namespace
}  // namespace kestrum::headless
