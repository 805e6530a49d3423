#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "support/env.h"

namespace kestrum::platform {
namespace {

using namespace std::chrono_literals;

TEST(WallTime, OrderAndWholeSeconds) {
  const auto at = [](std::int64_t sec, std::uint32_t nsec = 0) { return WallTime{1765944306 + sec, nsec}; };
  EXPECT_EQ(whole_secs_between(at(0, 500000000), at(2, 200000000)), 1);
  EXPECT_EQ(whole_secs_between(at(2, 200000000), at(0, 500000000)), -1);
  EXPECT_EQ(whole_secs_between(at(0, 900000000), at(1, 100000000)), 0);
  EXPECT_EQ(whole_secs_between(at(0), at(20)), 20);
  // Far apart readings do not overflow (nanoseconds are never multiplied out).
  EXPECT_EQ(whole_secs_between(WallTime{-4000000000000000000, 1}, WallTime{4000000000000000000, 0}),
            7999999999999999999);
  EXPECT_LT(at(0, 999999999), at(1));
  EXPECT_LT(at(-1, 5), at(-1, 6));
  EXPECT_GT(at(0, 1), at(0));
  EXPECT_EQ(plus_secs(at(0, 7), 60), at(60, 7));
}

TEST(SystemClock, StopRequestEndsAWaitEarly) {
  StopRequest stop;
  const Clock& clock = system_clock();
  const auto start = clock.monotonic_now();
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    stop.request();
  });
  clock.wait_until(start + 60s, &stop);
  waker.join();
  EXPECT_TRUE(stop.requested());
  EXPECT_LT(clock.monotonic_now() - start, 30s);
  // A raised request ends later waits at once; a wait without one sleeps its span.
  clock.wait_for(60s, &stop);
  const auto before = clock.monotonic_now();
  clock.wait_for(5ms);
  EXPECT_GE(clock.monotonic_now() - before, 5ms);
}

TEST(FakeClock, WaitsMoveBothClocksToTheDeadline) {
  FakeClock clock(WallTime{100, 999999999});
  const auto mono = clock.monotonic_now();
  clock.wait_until(mono + 1500ms);
  EXPECT_EQ(clock.monotonic_now(), mono + 1500ms);
  EXPECT_EQ(clock.wall_now(), (WallTime{102, 499999999}));
  // A deadline in the past moves nothing; a wall jump leaves the monotonic clock alone.
  clock.wait_until(mono);
  clock.set_wall_sec(50);
  EXPECT_EQ(clock.monotonic_now(), mono + 1500ms);
  EXPECT_EQ(clock.unix_now(), 50);
  // The hook runs first and can stop the wait before time moves.
  StopRequest stop;
  clock.on_wait([&](MonotonicInstant) { stop.request(); });
  clock.wait_for(10s, &stop);
  EXPECT_EQ(clock.monotonic_now(), mono + 1500ms);
  EXPECT_EQ(clock.waits(), 3u);
}

TEST(DefaultClock, ScopedReplacementAndShorthands) {
  FakeClock outer(WallTime{10, 0});
  FakeClock inner(WallTime{20, 0});
  {
    ScopedDefaultClock a(outer);
    EXPECT_EQ(unix_now(), 10);
    {
      ScopedDefaultClock b(inner);
      EXPECT_EQ(wall_now(), (WallTime{20, 0}));
    }
    EXPECT_EQ(unix_now(), 10);
  }
  EXPECT_EQ(&default_clock(), &system_clock());
}

TEST(FakeEnvironment, HomeDerivesTheKnownFolders) {
  FakeEnvironment env("/h");
  EXPECT_EQ(env.profile_dir(), std::filesystem::path("/h"));
  EXPECT_EQ(env.roaming_app_data_dir(), std::filesystem::path("/h/.config"));
  EXPECT_EQ(env.local_app_data_dir(), std::filesystem::path("/h/.local/share"));
  EXPECT_EQ(env.var("HOME"), std::nullopt);
  env.set_var("X", "");
  EXPECT_EQ(env.var("X"), std::string());
  env.set_roaming(std::nullopt);
  EXPECT_EQ(env.roaming_app_data_dir(), std::nullopt);
  // The system environment reads the process variables as they are now.
  kestrum::test::set_env("KESTRUM_CLOCK_TEST_VAR", "v");
  EXPECT_EQ(system_environment().var("KESTRUM_CLOCK_TEST_VAR"), std::string("v"));
  kestrum::test::unset_env("KESTRUM_CLOCK_TEST_VAR");
  EXPECT_EQ(system_environment().var("KESTRUM_CLOCK_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace kestrum::platform
