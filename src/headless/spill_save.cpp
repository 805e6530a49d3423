#include "headless/spill_save.h"

#include "core/outbox.h"

namespace kestrum::headless {

Status headless_save_spill(std::span<const core::AiSessionOut> sessions, std::span<const core::Segment> kept_segments) {
  // Serialised before the lock is taken, so the lock is held only for the file operation.
  const core::SpillAction action = core::serialize_spill(kept_segments, sessions);
  return core::write_spill_locked(action);
}

}  // namespace kestrum::headless
