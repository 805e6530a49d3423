// The end of a WebDriver session's program. The program is the driver's child, and the driver's own
// end does not end it: a session that is never deleted (its start failed after the program came
// up, a command hung) would leave the program running after its test, to lose its display and
// write into the home its test has removed. The session's end ends it by its id.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/process_tree.h"
#include "webdriver.h"

namespace kestrum::test {
namespace {

using namespace std::chrono_literals;

class DriverSessionEnd : public DisplayFixture {};

TEST_F(DriverSessionEnd, EndsTheProgramAndItsHelpersAlsoWhenTheDriverEndedFirst) {
  if (!DriverSession::driver_path()) GTEST_SKIP() << "WebKitWebDriver is not installed (scripts/install-deps installs it)";
  std::vector<ProcessId> program;
  {
    DriverSession ds(KESTRUM_AGENT_AUTOMATION_PATH, env());
    ASSERT_FALSE(ds.session().empty()) << ds.error();
    program = descendants(ds.driver_pid());
    ASSERT_FALSE(program.empty());
    // The driver ends without deleting the session (as it did when its session was never made):
    // the program runs on without it.
    const auto us = descendants(::getpid());
    const auto driver = std::find_if(us.begin(), us.end(), [&](const ProcessId& p) { return p.pid == ds.driver_pid(); });
    ASSERT_NE(driver, us.end());
    ASSERT_EQ(::kill(ds.driver_pid(), SIGTERM), 0);
    ASSERT_TRUE(wait_ended({*driver}, 20s));
    EXPECT_TRUE(running(program.front()));
  }
  EXPECT_TRUE(wait_ended(program, 0ms)) << "the session's program or a helper it started runs on";
}

}  // namespace
}  // namespace kestrum::test
