// One agent per user: the first process holds a lock file and listens on a Unix socket beside it;
// a later one hands its arguments and working folder over that socket and ends. Only processes of
// the same user are listened to, and a hand-over message is size-capped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace kestrum::platform::desktop {

// What a later launch hands to the running process.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

inline constexpr std::size_t kSecondLaunchMaxBytes = 64 * 1024;

// Held by the first process for its whole life.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // Waits for the next hand-over from a process of the same user and answers it; other users'
  // connections, oversized and malformed messages are dropped unanswered. Call from one thread.
  virtual SecondLaunch next_launch() = 0;
};

struct HandedOver {};  // another process of this user runs and got the hand-over

using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// The folder for the lock file and the socket: $XDG_RUNTIME_DIR/kestrum when that variable holds
// an absolute path, else `fallback` (the data folder).
std::filesystem::path instance_dir(const std::filesystem::path& fallback);

// Decides whether this process is the first one. Creates `dir` (private to the user) when needed;
// touches nothing else. Fails when the folder or lock cannot be used, or the running process
// could not be reached.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const SecondLaunch& self);

}  // namespace kestrum::platform::desktop
