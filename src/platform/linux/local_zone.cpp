#include "platform/native.h"

#include <time.h>

namespace kestrum::platform {

std::optional<std::int64_t> os::utc_offset_at(std::int64_t unix_sec) {
  tzset();  // follows a change of the zone while the agent runs
  const auto t = static_cast<time_t>(unix_sec);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(local.tm_gmtoff);
}

}  // namespace kestrum::platform
