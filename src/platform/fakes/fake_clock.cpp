#include "platform/fakes/fake_clock.h"

namespace kestrum::platform {

FakeClock::FakeClock(WallTime start)
    : wall_(start), mono_(MonotonicInstant{} + std::chrono::hours(1000)) {}

WallTime FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

MonotonicInstant FakeClock::monotonic_now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

void FakeClock::advance_locked(std::chrono::nanoseconds span) const {
  if (span <= std::chrono::nanoseconds::zero()) return;
  mono_ += span;
  const std::int64_t total = static_cast<std::int64_t>(wall_.nsec) + span.count();
  wall_.sec += total / 1000000000;
  wall_.nsec = static_cast<std::uint32_t>(total % 1000000000);
}

void FakeClock::wait_until(MonotonicInstant deadline, StopRequest* stop) const {
  std::function<void(MonotonicInstant)> hook;
  {
    std::lock_guard lock(mutex_);
    ++waits_;
    hook = hook_;
  }
  if (hook) hook(deadline);
  if (stop != nullptr && stop->requested()) return;
  std::lock_guard lock(mutex_);
  if (deadline > mono_) advance_locked(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - mono_));
}

void FakeClock::advance(std::chrono::nanoseconds span) {
  std::lock_guard lock(mutex_);
  advance_locked(span);
}

void FakeClock::set_wall(WallTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

void FakeClock::on_wait(std::function<void(MonotonicInstant)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::size_t FakeClock::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

}  // namespace kestrum::platform
