#include "headless/spill_save.h"

#include "core/outbox.h"

namespace kestrum::headless {

Status headless_save_spill(std::span<const AiSessionOut> sessions) {
  // Serialised before the lock is taken, so the lock is held only for the file operation.
  const SpillAction action = serialize_spill({}, sessions);
  return write_spill_locked(action);
}

}  // namespace kestrum::headless
