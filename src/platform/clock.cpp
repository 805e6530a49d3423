// The portable half of the clock seam: whole-second arithmetic, stop requests, the system's clock
// over the OS readings and sleeps, and the replaceable default clock.
#include "platform/clock.h"

#include "platform/native.h"

namespace kestrum::platform {
namespace {

std::atomic<const Clock*> g_default{nullptr};

class SystemClock final : public Clock {
 public:
  WallTime wall_now() const override { return os::wall_now(); }
  MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(MonotonicInstant deadline, StopRequest* stop) const override {
    if (stop != nullptr) {
      stop->wait_until(deadline);
      return;
    }
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return;
      os::sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    }
  }
};

}  // namespace

std::int64_t whole_secs_between(WallTime a, WallTime b) {
  // One step toward zero when the seconds and the nanoseconds differ in sign.
  std::int64_t secs = b.sec - a.sec;
  const std::int64_t dnsec = static_cast<std::int64_t>(b.nsec) - static_cast<std::int64_t>(a.nsec);
  if (secs > 0 && dnsec < 0) --secs;
  else if (secs < 0 && dnsec > 0) ++secs;
  return secs;
}

void StopRequest::request() {
  {
    std::lock_guard lock(mutex_);
    requested_.store(true);
  }
  changed_.notify_all();
}

void StopRequest::wait_until(MonotonicInstant deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [this] { return requested_.load(); });
}

const Clock& system_clock() {
  static const Clock* clock = new SystemClock();
  return *clock;
}

const Clock& default_clock() {
  const Clock* c = g_default.load();
  return c != nullptr ? *c : system_clock();
}

ScopedDefaultClock::ScopedDefaultClock(const Clock& clock) : previous_(g_default.exchange(&clock)) {}
ScopedDefaultClock::~ScopedDefaultClock() { g_default.store(previous_); }

}  // namespace kestrum::platform
