// A clock that moves only when told: waits end at once by moving both clocks to the deadline,
// so a loop under test runs through its ticks without sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace kestrum::platform {

class FakeClock final : public Clock {
 public:
  // 2025-12-17T04:05:06Z unless told otherwise; the monotonic clock starts at an arbitrary point.
  explicit FakeClock(WallTime start = WallTime{1765944306, 0});

  WallTime wall_now() const override;
  MonotonicInstant monotonic_now() const override;
  // Moves both clocks to `deadline` (when it lies ahead) and returns, unless `stop` was already
  // requested. The wait hook, when set, runs first and may request the stop or move the clocks.
  void wait_until(MonotonicInstant deadline, StopRequest* stop = nullptr) const override;

  // Moves both clocks forward together.
  void advance(std::chrono::nanoseconds span);
  // Sets the wall clock alone (a jump of the system time); the monotonic clock stays.
  void set_wall(WallTime t);
  void set_wall_sec(std::int64_t sec) { set_wall(WallTime{sec, 0}); }

  // Called at the start of every wait with its deadline.
  void on_wait(std::function<void(MonotonicInstant deadline)> hook);
  std::size_t waits() const;

 private:
  void advance_locked(std::chrono::nanoseconds span) const;

  mutable std::mutex mutex_;
  mutable WallTime wall_;
  mutable MonotonicInstant mono_;
  mutable std::size_t waits_ = 0;
  std::function<void(MonotonicInstant)> hook_;
};

}  // namespace kestrum::platform
