#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/crash_flight.h"

namespace kestrum::shell {
namespace {

TEST(CrashFlight, OnePassAtATimeAndOneMoreForRequestsMeanwhile) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> passes{0}, running{0}, most{0};
  CrashFlight flight([&] {
    int now = ++running;
    most = std::max(most.load(), now);
    ++passes;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    --running;
  });
  flight.request();
  for (int i = 0; i < 50; ++i) flight.request();  // a flood while the first pass runs
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (int i = 0; i < 500 && flight.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(flight.busy());
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(most, 1);

  flight.request();  // idle again: a new pass
  for (int i = 0; i < 500 && flight.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(passes, 3);
}

}  // namespace
}  // namespace kestrum::shell
