#include <time.h>

#include "platform/local_time.h"

namespace kestrum::platform {

std::int64_t local_utc_offset(std::int64_t unix_sec) {
  const time_t t = static_cast<time_t>(unix_sec);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace kestrum::platform
