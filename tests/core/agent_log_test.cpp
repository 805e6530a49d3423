// agent.log: entry format, time stamps, the size limit, private modes.
#include "core/agent_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fakes/fake_clock.h"
#include "support/temp_home.h"
#include "support/text_shape.h"

namespace kestrum::core {
namespace {

TEST(AgentLog, AppendsEntriesAndEchoesToStandardError) {
  test::TempHome home;
  platform::FakeClock clock(platform::WallTime{1797480306, 5000000});
  std::optional<platform::ScopedDefaultClock> fixed(std::in_place, clock);
  ::testing::internal::CaptureStderr();
  agent_log("first — with advice");
  agent_log("two\nlines");
  std::string err = ::testing::internal::GetCapturedStderr();
  fixed.reset();
  EXPECT_EQ(err, "[agent] first — with advice\n[agent] two\nlines\n");
  EXPECT_EQ(test::read_file(home.data_dir() / "agent.log"),
            "2026-12-17T04:05:06.005+00:00 first — with advice\n"
            "2026-12-17T04:05:06.005+00:00 two\nlines\n");
}

// A data folder and a log left with wider access (by hand, by an older version) become private.
#ifndef _WIN32
TEST(AgentLog, WiderModesOfTheFolderAndTheLogAreTightened_Linux) {
  test::TempHome home;
  const std::filesystem::path dir = home.path() / ".config" / "kestrum";
  std::filesystem::create_directories(dir);
  home.write(".config/kestrum/agent.log", "old line\n");
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  std::filesystem::permissions(dir / "agent.log", std::filesystem::perms(0644));
  ::testing::internal::CaptureStderr();
  agent_log("tightened");
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms(0700));
  EXPECT_EQ(std::filesystem::status(dir / "agent.log").permissions(), std::filesystem::perms(0600));
  EXPECT_THAT(test::read_file(dir / "agent.log"), ::testing::StartsWith("old line\n"));
}
#endif

TEST(AgentLog, DeletesTheLogOnlyPastTheLimit) {
  test::TempHome home;
  const auto log = home.data_dir() / "agent.log";
  ::testing::internal::CaptureStderr();
  home.write(".config/kestrum/agent.log", std::string(AGENT_LOG_MAX_BYTES, 'x'));
  agent_log("kept");
  EXPECT_GT(std::filesystem::file_size(log), AGENT_LOG_MAX_BYTES);

  home.write(".config/kestrum/agent.log", std::string(AGENT_LOG_MAX_BYTES + 1, 'x'));
  agent_log("fresh");
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(test::read_file(log), test::HasShape("~ fresh\n"));
}

TEST(AgentLog, NeverFailsWhenTheFileCannotBeOpened) {
  test::TempHome home;
  std::filesystem::create_directories(home.data_dir() / "agent.log");  // a folder in its place
  ::testing::internal::CaptureStderr();
  agent_log("still fine");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[agent] still fine\n");
}

}  // namespace
}  // namespace kestrum::core
