#include "platform/clock.h"

#include <time.h>

namespace kestrum::platform {
namespace {

class SystemClock final : public Clock {
 public:
  WallTime wall_now() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
  }
  MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(MonotonicInstant deadline, StopRequest* stop) const override {
    if (stop != nullptr) {
      stop->wait_until(deadline);
      return;
    }
    timespec ts{};
    auto left = deadline - std::chrono::steady_clock::now();
    while (left > std::chrono::nanoseconds::zero()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      nanosleep(&ts, nullptr);
      left = deadline - std::chrono::steady_clock::now();
    }
  }
};

}  // namespace

const Clock& system_clock() {
  static const Clock* clock = new SystemClock();
  return *clock;
}

}  // namespace kestrum::platform
