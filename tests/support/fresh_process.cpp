#include "support/fresh_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "support/subprocess.h"

namespace kestrum::test {

namespace {
constexpr const char* kFreshRun = "KESTRUM_TEST_FRESH_PROCESS";
}  // namespace

bool ran_in_fresh_process() {
  static std::atomic<bool> taken{false};
  if (std::getenv(kFreshRun) != nullptr) return false;  // this is the fresh run
  if (!taken.exchange(true)) return false;              // the first such test of this process
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const ProgramResult r = run_program("/proc/self/exe", {"--gtest_filter=" + name}, EnvChanges{{kFreshRun, "1"}},
                                      std::chrono::minutes(10));
  EXPECT_EQ(r.exit_code, 0) << name << " in a fresh process:\n" << r.out << r.err;
  return true;
}

}  // namespace kestrum::test
