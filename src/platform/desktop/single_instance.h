// One agent per data folder: the first process claims the data folder (platform/instance_lock.h:
// the lock file "instance.lock" there, one place whatever the environment, and the agent's name,
// which survives the lock file's removal and the folder's replacement) and listens on a Unix
// socket; a later launch hands its arguments and working folder over that socket and ends. The
// socket's path is written into the lock file, so a later launch finds it whatever its own
// environment says. A data folder held by the console agent ends a later launch with an error
// naming it. Only processes of the same user are listened to, and a hand-over message is
// size-capped.
#pragma once

#include <chrono>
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
  // Never returns while `listen_failure` is not empty.
  virtual SecondLaunch next_launch() = 0;
  // Why later launches cannot reach this process (no socket could be made); empty when they can.
  // The lock is held all the same, so a later launch still never becomes a second agent.
  virtual std::string listen_failure() const { return {}; }
  // While it waits for hand-overs, `next_launch` looks at the lock file every
  // INSTANCE_LOCK_CHECK_INTERVAL and takes it again when it is gone or replaced; `note` (set
  // before the first call) gets a line for the log each time it did, or could not.
  virtual void set_note(std::function<void(const std::string&)> note) { (void)note; }
};

inline constexpr std::chrono::seconds INSTANCE_LOCK_CHECK_INTERVAL{1};

struct HandedOver {};  // another process of this user runs and got the hand-over

using InstanceClaim = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// The folder for the socket: $XDG_RUNTIME_DIR/kestrum when that variable holds an absolute path,
// else `fallback` (the data folder).
std::filesystem::path instance_dir(const std::filesystem::path& fallback);

// Decides whether this process is the first one on `lock_dir`: the claim is
// `platform::claim_agent` on that folder, the socket "instance.sock" in `socket_dir` (else in
// `lock_dir` when that folder cannot be used). Creates the folders (private to the user) when
// needed; touches nothing else. Fails when the lock cannot be used, when the console agent holds
// the folder (the text names it), and when the lock is held but the running process could not be
// reached: the caller must then not run as an agent.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& lock_dir, const std::filesystem::path& socket_dir,
                                            const SecondLaunch& self);
// The agent's claim: the lock in `data_dir`, the socket in `instance_dir(data_dir)`.
inline Result<InstanceClaim> claim_agent_instance(const std::filesystem::path& data_dir, const SecondLaunch& self) {
  return claim_single_instance(data_dir, instance_dir(data_dir), self);
}
// Lock and socket in one folder.
inline Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const SecondLaunch& self) {
  return claim_single_instance(dir, dir, self);
}

}  // namespace kestrum::platform::desktop
