// The portable half of the local zone: the system's zone over the OS's offset, and UTC.
#include "platform/local_zone.h"

#include "platform/native.h"

namespace kestrum::platform {
namespace {

class SystemLocalZone final : public LocalZone {
 public:
  std::optional<std::int64_t> utc_offset_at(std::int64_t unix_sec) const override {
    return os::utc_offset_at(unix_sec);
  }
};

class UtcZone final : public LocalZone {
 public:
  std::optional<std::int64_t> utc_offset_at(std::int64_t) const override { return 0; }
};

}  // namespace

const LocalZone& system_local_zone() {
  static const auto* zone = new SystemLocalZone;
  return *zone;
}

const LocalZone& utc_zone() {
  static const auto* zone = new UtcZone;
  return *zone;
}

}  // namespace kestrum::platform
