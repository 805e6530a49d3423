#include "platform/clock.h"

#include "platform/windows/win_util.h"

namespace kestrum::platform {
namespace {

class SystemClock final : public Clock {
 public:
  WallTime wall_now() const override {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    const auto t = static_cast<std::int64_t>(win::ticks(ft));
    const std::int64_t since_1970 = t - win::kEpochDeltaSec * win::kTicksPerSec;
    std::int64_t sec = since_1970 / win::kTicksPerSec;
    std::int64_t rest = since_1970 % win::kTicksPerSec;
    if (rest < 0) {
      rest += win::kTicksPerSec;
      --sec;
    }
    return WallTime{sec, static_cast<std::uint32_t>(rest * 100)};
  }
  MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(MonotonicInstant deadline, StopRequest* stop) const override {
    if (stop != nullptr) {
      stop->wait_until(deadline);
      return;
    }
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) return;
      // Sleep takes whole milliseconds: round up so the wait never ends before the deadline.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      ::Sleep(static_cast<DWORD>(ms > 0x7fffffff ? 0x7fffffff : ms));
    }
  }
};

}  // namespace

const Clock& system_clock() {
  static const Clock* clock = new SystemClock();
  return *clock;
}

}  // namespace kestrum::platform
