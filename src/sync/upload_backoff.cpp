#include "sync/upload_backoff.h"

#include <algorithm>
#include <limits>

namespace kestrum::sync {

std::uint64_t backoff_jitter(std::uint64_t base, platform::WallTime now) {
  const std::uint64_t nanos = now.sec < 0 ? 0 : now.nsec;
  return nanos % (base / 2 + 1);
}

void UploadBackoff::failed(platform::WallTime now) {
  if (failures != std::numeric_limits<std::uint32_t>::max()) ++failures;
  const std::uint32_t exponent = std::min(failures, UPLOAD_BACKOFF_MAX_EXPONENT);
  const std::uint64_t base = std::min<std::uint64_t>(std::uint64_t{1} << exponent, UPLOAD_BACKOFF_CAP_TICKS);
  skip_ticks = base + backoff_jitter(base, now);
}

bool UploadBackoff::take_opportunity() {
  if (skip_ticks == 0) return true;
  --skip_ticks;
  return false;
}

}  // namespace kestrum::sync
