// A time zone a test sets: one offset east of UTC, or one before an instant and another from it
// on (a daylight-saving change).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/local_zone.h"

namespace kestrum::platform {

class FakeZone final : public LocalZone {
 public:
  explicit FakeZone(std::int64_t offset = 0) : FakeZone(offset, 0, offset) {}
  FakeZone(std::int64_t before, std::int64_t change, std::int64_t after)
      : before_(before), change_(change), after_(after) {}

  std::optional<std::int64_t> utc_offset_at(std::int64_t unix_sec) const override {
    return unix_sec < change_ ? before_ : after_;
  }
  // One offset at every instant from now on.
  void set(std::int64_t offset) { before_ = after_ = offset; }

 private:
  std::int64_t before_, change_, after_;
};

}  // namespace kestrum::platform
