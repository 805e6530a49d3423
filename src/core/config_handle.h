// The desktop agent's configuration, shared between threads behind one mutex (the config lock).
// A writer changes the record under the lock, takes `serialize_config` there, and saves the
// snapshot with `save_config` after releasing it.
#pragma once

#include <memory>
#include <mutex>

#include "core/config.h"

namespace kestrum::core {

struct SharedConfig {
  std::mutex mutex;
  Config config;
};
using ConfigHandle = std::shared_ptr<SharedConfig>;

inline ConfigHandle make_config_handle(Config config) {
  auto h = std::make_shared<SharedConfig>();
  h->config = std::move(config);
  return h;
}

// A copy of the whole record, taken under the lock.
inline Config config_copy(const ConfigHandle& h) {
  std::lock_guard lock(h->mutex);
  return h->config;
}

}  // namespace kestrum::core
