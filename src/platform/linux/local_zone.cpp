#include "platform/local_zone.h"

#include <time.h>

namespace kestrum::platform {
namespace {

class SystemLocalZone final : public LocalZone {
 public:
  std::optional<std::int64_t> utc_offset_at(std::int64_t unix_sec) const override {
    tzset();  // follows a change of the zone while the agent runs
    const auto t = static_cast<time_t>(unix_sec);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return static_cast<std::int64_t>(local.tm_gmtoff);
  }
};

}  // namespace

const LocalZone& system_local_zone() {
  static const auto* zone = new SystemLocalZone;
  return *zone;
}

}  // namespace kestrum::platform
