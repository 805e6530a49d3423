// Wall clock and monotonic clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestrum::platform {

// A precise wall-clock reading: whole Unix seconds and the nanoseconds past them.
struct WallTime {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  friend bool operator==(const WallTime&, const WallTime&) = default;
};

WallTime wall_now();
std::int64_t unix_now();  // whole Unix seconds, from wall_now()
std::chrono::steady_clock::time_point monotonic_now();

// Tests fix the wall clock; nullptr restores the system clock.
using WallClockSource = WallTime (*)();
void set_wall_clock_for_testing(WallClockSource source);

}  // namespace kestrum::platform
