// Pause and resume: what they write to the configuration, the pending change for the server,
// when config.json is saved, and the live session's times.
#include "capture/tracking.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/temp_home.h"

namespace kestrum::capture {
namespace {

constexpr std::int64_t kT = 1765944306;

struct PauseRig {
  test::TempHome home;
  core::ConfigHandle config;
  core::SessionHandle session = std::make_shared<core::SharedSession>();
  explicit PauseRig(bool paired = true) {
    core::Config c = core::default_config();
    if (paired) c.device_token = "tok";
    c.tracking = paired;
    config = core::make_config_handle(c);
    session->state.started_at = kT - 100;
    session->state.last_activity = kT - 1;
    session->state.streak_start = kT - 50;
    session->state.minute_activity = {{kT / 60, 10}};
    session->state.current_app = "Editor";
    session->state.current_title = "main.cpp";
  }
  std::filesystem::path config_file() const { return home.data_dir() / "config.json"; }
};

TEST(PauseReasonLabel, Table) {
  EXPECT_EQ(pause_reason_label(std::nullopt), "manual");
  EXPECT_EQ(pause_reason_label(60), "1hour");
  EXPECT_EQ(pause_reason_label(30), "30min");
  EXPECT_EQ(pause_reason_label(0), "0min");
  EXPECT_EQ(pause_reason_label(1440), "1440min");
  EXPECT_EQ(pause_reason_label(4294967295u), "4294967295min");
}

TEST(ApplyPause, StoresPauseAndPendingChange) {
  struct Case {
    std::optional<std::uint32_t> minutes;
    const char* reason;
    std::optional<std::int64_t> until;
  };
  const std::vector<Case> cases = {
      {60, "1hour", kT + 3600},
      {1440, "1440min", kT + 86400},
      {std::nullopt, "manual", std::nullopt},
      {0, "0min", kT},
      {4294967295u, "4294967295min", kT + 4294967295ll * 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    PauseRig rig;
    const core::Config out = apply_pause(rig.config, rig.session, c.minutes, kT);
    EXPECT_FALSE(out.tracking);
    ASSERT_TRUE(out.pause);
    EXPECT_EQ(out.pause->reason, c.reason);
    EXPECT_EQ(out.pause->until, c.until);
    EXPECT_EQ(out.pause->at, kT);
    EXPECT_EQ(out.pending_pause_change, (core::PauseChange{"pause", kT, c.until}));
    EXPECT_EQ(core::config_copy(rig.config), out);
    EXPECT_TRUE(std::filesystem::exists(rig.config_file()));
    // The session's times go; the minute series and the current application stay.
    const core::SessionState& st = rig.session->state;
    EXPECT_FALSE(st.started_at || st.last_activity || st.streak_start);
    EXPECT_EQ(st.minute_activity.size(), 1u);
    EXPECT_EQ(st.current_app, "Editor");
    EXPECT_EQ(st.current_title, "main.cpp");
  }
}

TEST(ApplyPause, SamePauseTwiceInOneSecondSavesOnce) {
  PauseRig rig;
  apply_pause(rig.config, rig.session, 30, kT);
  ASSERT_TRUE(std::filesystem::exists(rig.config_file()));
  std::filesystem::remove(rig.config_file());
  const core::Config again = apply_pause(rig.config, rig.session, 30, kT);
  EXPECT_FALSE(std::filesystem::exists(rig.config_file()));
  EXPECT_EQ(again.pause->reason, "30min");
}

TEST(ApplyResume, PairedDeviceTracksAndKeepsTheSession) {
  PauseRig rig;
  apply_pause(rig.config, rig.session, 30, kT);
  rig.session->state.started_at = kT;
  {
    std::lock_guard lock(rig.config->mutex);
    rig.config->config.confirm_pending = true;
  }
  const core::Config out = apply_resume(rig.config, rig.session, kT + 5);
  EXPECT_TRUE(out.tracking);
  EXPECT_FALSE(out.pause);
  EXPECT_FALSE(out.confirm_pending);
  EXPECT_EQ(out.pending_pause_change, (core::PauseChange{"resume", kT + 5, std::nullopt}));
  EXPECT_EQ(rig.session->state.started_at, kT);
  EXPECT_NE(test::read_file(rig.config_file()).find("\"resume\""), std::string::npos);
}

TEST(ApplyResume, UnpairedDeviceStaysOffButRecordsTheResume) {
  PauseRig rig(/*paired=*/false);
  apply_pause(rig.config, rig.session, std::nullopt, kT);
  rig.session->state.started_at = kT;
  const core::Config out = apply_resume(rig.config, rig.session, kT + 1);
  EXPECT_FALSE(out.tracking);
  EXPECT_FALSE(out.pause);
  EXPECT_FALSE(out.confirm_pending);
  EXPECT_EQ(out.pending_pause_change, (core::PauseChange{"resume", kT + 1, std::nullopt}));
  EXPECT_FALSE(rig.session->state.started_at);
}

}  // namespace
}  // namespace kestrum::capture
