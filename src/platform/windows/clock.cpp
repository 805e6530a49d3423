#include "platform/native.h"

#include "platform/windows/win_util.h"

namespace kestrum::platform {

WallTime os::wall_now() {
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

void os::sleep_for(std::chrono::nanoseconds left) {
  // Sleep takes whole milliseconds: round up so the wait never ends before the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  ::Sleep(static_cast<DWORD>(ms > 0x7fffffff ? 0x7fffffff : ms));
}

}  // namespace kestrum::platform
