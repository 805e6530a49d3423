// A flag shared between threads: `running`, `auth_failed`, `screenshots_allowed`.
#pragma once

#include <atomic>
#include <memory>

namespace kestrum::core {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
inline SharedFlag make_shared_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }

}  // namespace kestrum::core
