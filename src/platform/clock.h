// Time for the whole agent: one `Clock` interface (wall clock, monotonic clock, waits) that loops,
// schedules and probes take as a parameter, and the system's clock behind it. Fakes live in
// platform/fakes/ so tests run hours of ticks in milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kestrum::platform {

// A precise wall-clock reading: whole Unix seconds and the nanoseconds past them (0 to 999999999).
// Readings order by time: seconds first, then nanoseconds.
struct WallTime {
  std::int64_t sec = 0;
  std::uint32_t nsec = 0;
  friend bool operator==(const WallTime&, const WallTime&) = default;
  friend auto operator<=>(const WallTime&, const WallTime&) = default;
};

// Whole seconds from `a` to `b`, rounded toward zero (negative when `b` lies before `a`). The
// seconds and the nanoseconds are taken apart, so no reading of a real clock overflows.
std::int64_t whole_secs_between(WallTime a, WallTime b);

// `t` moved by `secs` whole seconds.
inline WallTime plus_secs(WallTime t, std::int64_t secs) { return WallTime{t.sec + secs, t.nsec}; }

// A point on the monotonic clock, which never goes backwards with the wall clock.
using MonotonicInstant = std::chrono::steady_clock::time_point;

// A stop request: a flag any thread may raise, and the wake-up of every wait that names it.
class StopRequest {
 public:
  void request();
  bool requested() const { return requested_.load(); }

  // Used by clocks that really wait: sleeps until `deadline` or until the flag is raised.
  void wait_until(MonotonicInstant deadline);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The most precise wall-clock reading available (UTC).
  virtual WallTime wall_now() const = 0;
  // A clock for ages and deadlines.
  virtual MonotonicInstant monotonic_now() const = 0;
  // Returns at `deadline` on the monotonic clock, or earlier once `stop` is requested. A wait may
  // end early: callers look at the time again.
  virtual void wait_until(MonotonicInstant deadline, StopRequest* stop = nullptr) const = 0;

  void wait_for(std::chrono::nanoseconds span, StopRequest* stop = nullptr) const {
    wait_until(monotonic_now() + span, stop);
  }
  // Whole Unix seconds of the wall clock.
  std::int64_t unix_now() const { return wall_now().sec; }
};

// The system's clocks; never destroyed.
const Clock& system_clock();

// The clock of code that takes none: time stamps of log lines and the names of quarantined,
// crash and rejected-chunk files. It is the system clock unless a test has put another in its
// place with `ScopedDefaultClock`.
const Clock& default_clock();

class ScopedDefaultClock {
 public:
  explicit ScopedDefaultClock(const Clock& clock);
  ~ScopedDefaultClock();
  ScopedDefaultClock(const ScopedDefaultClock&) = delete;
  ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

 private:
  const Clock* previous_;
};

// Shorthands for the default clock.
inline WallTime wall_now() { return default_clock().wall_now(); }
inline std::int64_t unix_now() { return default_clock().unix_now(); }
inline MonotonicInstant monotonic_now() { return default_clock().monotonic_now(); }

}  // namespace kestrum::platform
