#include "platform/native.h"

#include <time.h>

namespace kestrum::platform {

WallTime os::wall_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return WallTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

void os::sleep_for(std::chrono::nanoseconds left) {
  const auto ns = left.count();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  nanosleep(&ts, nullptr);
}

}  // namespace kestrum::platform
