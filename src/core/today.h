// Today's counters and the live tracking session of the desktop agent: shared parts of the
// application state, written by the capture loop, the AI-session collector and the totals
// refresher, read by the status reply and the tray.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrum::core {

// Seven words, each read and written atomically without a common lock; all 0 at start.
struct TodayTotals {
  std::atomic<std::uint64_t> today_sec{0};
  std::atomic<std::uint64_t> ai_today_sec{0};
  std::atomic<std::uint64_t> today_productive_sec{0};
  std::atomic<std::uint64_t> target_sec{0};
  // The local calendar day the first three words belong to (days from 0001-01-01, that day 1).
  std::atomic<std::uint64_t> counted_day{0};
  std::atomic<std::uint64_t> last_ai_activity{0};  // Unix seconds
  std::atomic<std::uint64_t> fetched_at_ms{0};     // Unix milliseconds of the last totals update

  // Exchanges `day` into counted_day; a different day zeroes the tracked, AI and productive
  // seconds. Answers whether the day changed.
  bool roll_day(std::uint64_t day) {
    if (counted_day.exchange(day) == day) return false;
    today_sec.store(0);
    ai_today_sec.store(0);
    today_productive_sec.store(0);
    return true;
  }
};
using TodayHandle = std::shared_ptr<TodayTotals>;

// The live tracking session, behind its own mutex. A set `started_at` marks a running session.
struct SessionState {
  std::optional<std::int64_t> started_at;    // Unix seconds
  std::optional<std::int64_t> last_activity;
  std::optional<std::int64_t> streak_start;
  // Oldest first: (minute index = Unix seconds / 60 rounded down, active seconds in it, at most 60).
  std::vector<std::pair<std::int64_t, std::uint32_t>> minute_activity;
  std::optional<std::string> current_app;
  std::optional<std::string> current_title;
};

struct SharedSession {
  std::mutex mutex;
  SessionState state;
};
using SessionHandle = std::shared_ptr<SharedSession>;

}  // namespace kestrum::core
