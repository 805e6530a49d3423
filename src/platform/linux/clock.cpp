#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace kestrum::platform {
namespace {
std::atomic<WallClockSource> g_override{nullptr};
}

WallTime wall_now() {
  if (WallClockSource source = g_override.load()) return source();
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::int64_t unix_now() { return wall_now().sec; }

std::chrono::steady_clock::time_point monotonic_now() { return std::chrono::steady_clock::now(); }

void set_wall_clock_for_testing(WallClockSource source) { g_override.store(source); }

}  // namespace kestrum::platform
