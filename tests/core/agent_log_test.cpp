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
  agent_log("second");
  std::string err = ::testing::internal::GetCapturedStderr();
  fixed.reset();
  EXPECT_EQ(err, "[agent] first — with advice\n[agent] second\n");
  EXPECT_EQ(test::read_file(home.data_dir() / "agent.log"),
            "2026-12-17T04:05:06.005+00:00 first — with advice\n"
            "2026-12-17T04:05:06.005+00:00 second\n");
}

// One call, one line: a text from outside cannot end the entry and write one of its own, on
// standard error or in agent.log. Ordinary text (non-ASCII letters, dashes, backslashes of a
// Windows path) is written as given.
TEST(AgentLog, ControlCharactersAreEscaped) {
  struct Row {
    const char* name;
    std::string message;
    std::string written;
  };
  const std::vector<Row> rows = {
      {"forged entry", "kind start\n2025-01-01T00:00:00Z fake log line",
       "kind start\\n2025-01-01T00:00:00Z fake log line"},
      {"carriage return", "a\rb", "a\\rb"},
      {"tab", "a\tb", "a\\tb"},
      {"terminal escape", "title \x1b[31mred", "title \\x1b[31mred"},
      {"nul and del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"next line (C1)", "a\u0085b", "a\\u0085b"},
      {"8-bit CSI, not UTF-8", "a\x9b" "31m", "a\\x9b31m"},
      {"line separator", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"ordinary text", "é 日本 — C:\\Users\\a\\n.txt", "é 日本 — C:\\Users\\a\\n.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempHome home;
    ::testing::internal::CaptureStderr();
    agent_log(row.message);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[agent] " + row.written + "\n");
    EXPECT_EQ(test::log_messages(home), row.written + "\n");
  }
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
