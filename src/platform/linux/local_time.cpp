#include "platform/local_time.h"

#include <time.h>

namespace kestrum::platform {

std::int64_t local_utc_offset(std::int64_t unix_sec) {
  const time_t t = static_cast<time_t>(unix_sec);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace kestrum::platform
