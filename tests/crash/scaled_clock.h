// Faster time for the crash harness: a clock that runs `scale` times faster than the system's,
// measured from anchors that the harness hands to every run of its child, so time goes on across
// restarts (segments of different runs never share a start) and the harness can tell what time
// the child reads (it dates the AI-tool logs it writes in the child's time).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace kestrum::crash {

struct TimeAnchors {
  std::int64_t wall_ns = 0;  // a reading of the system's wall clock, in Unix nanoseconds
  std::int64_t mono_ns = 0;  // a reading of the steady clock, in nanoseconds since its epoch
  std::int64_t scale = 1;

  static TimeAnchors now(std::int64_t scale) {
    const platform::WallTime w = platform::system_clock().wall_now();
    return TimeAnchors{w.sec * 1000000000LL + w.nsec,
                       std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count(),
                       scale};
  }
};

class ScaledClock final : public platform::Clock {
 public:
  explicit ScaledClock(TimeAnchors anchors) : a_(anchors) {}

  platform::WallTime wall_now() const override {
    const platform::WallTime real = platform::system_clock().wall_now();
    const std::int64_t ns = a_.wall_ns + (real.sec * 1000000000LL + real.nsec - a_.wall_ns) * a_.scale;
    return platform::WallTime{ns / 1000000000LL, static_cast<std::uint32_t>(ns % 1000000000LL)};
  }

  platform::MonotonicInstant monotonic_now() const override {
    return to_scaled(std::chrono::steady_clock::now());
  }

  void wait_until(platform::MonotonicInstant deadline, platform::StopRequest* stop) const override {
    const auto anchor = platform::MonotonicInstant(std::chrono::nanoseconds(a_.mono_ns));
    const auto real_deadline = anchor + (deadline - anchor) / a_.scale;
    platform::system_clock().wait_until(std::chrono::time_point_cast<platform::MonotonicInstant::duration>(real_deadline),
                                        stop);
  }

 private:
  platform::MonotonicInstant to_scaled(std::chrono::steady_clock::time_point real) const {
    const auto anchor = platform::MonotonicInstant(std::chrono::nanoseconds(a_.mono_ns));
    return anchor + (real - anchor) * a_.scale;
  }

  TimeAnchors a_;
};

}  // namespace kestrum::crash
