// Backoff arithmetic of the server exchanges: how many upload opportunities to skip after a run
// of failures, and the jitter that spreads the retries of many agents that failed together.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kestrum::sync {

inline constexpr std::uint64_t UPLOAD_BACKOFF_CAP_TICKS = 20;
inline constexpr std::uint32_t UPLOAD_BACKOFF_MAX_EXPONENT = 6;

// A number from 0 to base / 2 (integer division): the sub-second nanoseconds of `now` modulo
// (base / 2 + 1), and 0 when the clock reads earlier than 1970.
std::uint64_t backoff_jitter(std::uint64_t base, platform::WallTime now);

// Upload failures in a row and the opportunities still to skip.
struct UploadBackoff {
  std::uint32_t failures = 0;    // saturating
  std::uint64_t skip_ticks = 0;

  // An attempt went through (or a new start): no failures, nothing to skip.
  void reset() {
    failures = 0;
    skip_ticks = 0;
  }
  // A retryable failure: one more failure, then skip
  // min(2^min(failures, UPLOAD_BACKOFF_MAX_EXPONENT), UPLOAD_BACKOFF_CAP_TICKS) opportunities
  // plus the jitter of that base.
  void failed(platform::WallTime now);
  // Answers whether this opportunity may upload; a skipped one counts down.
  bool take_opportunity();
};

}  // namespace kestrum::sync
