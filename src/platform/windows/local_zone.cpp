#include "platform/native.h"

#include "platform/windows/win_util.h"

namespace kestrum::platform {

// The local time of the instant by the zone's rules for that instant's year, minus the instant.
std::optional<std::int64_t> os::utc_offset_at(std::int64_t unix_sec) {
  if (unix_sec < -win::kEpochDeltaSec) return std::nullopt;
  const auto t = static_cast<std::uint64_t>(unix_sec + win::kEpochDeltaSec) * win::kTicksPerSec;
  FILETIME utc_ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&utc_ft, &utc)) return std::nullopt;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};  // asked again each time: a change of zone applies at once
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return std::nullopt;
  if (!::SystemTimeToTzSpecificLocalTimeEx(&zone, &utc, &local)) return std::nullopt;
  FILETIME local_ft{};
  if (!::SystemTimeToFileTime(&local, &local_ft)) return std::nullopt;
  const auto diff = static_cast<std::int64_t>(win::ticks(local_ft)) - static_cast<std::int64_t>(t);
  return diff / win::kTicksPerSec;
}

}  // namespace kestrum::platform
