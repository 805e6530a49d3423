// Update scheduling, the last step of each tick of the run loop: when a check is due it starts an
// update worker, on later ticks it collects the worker's result, logs it and, after an install,
// sends the loop to its stop path so the service manager starts the new executable.
//
// The first check comes FIRST_UPDATE_CHECK_SECS after start, then one every
// UPDATE_CHECK_INTERVAL_SECS; while the server asks for an update (sync::update_required_flag) a check
// is due within UPDATE_REQUIRED_WITHIN_SECS. A worker may install only when auto-update is allowed,
// the build has an updater key and the agent runs under systemd; otherwise a newer release is
// announced in the log, once per version.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "headless/update_worker.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace kestrum::headless {

inline constexpr std::uint64_t FIRST_UPDATE_CHECK_SECS = 120;
inline constexpr std::uint64_t UPDATE_CHECK_INTERVAL_SECS = 21600;
inline constexpr std::uint64_t UPDATE_REQUIRED_WITHIN_SECS = 600;

inline constexpr const char* NO_AUTO_UPDATE_ENV = "KESTRUM_NO_AUTO_UPDATE";
inline constexpr const char* INVOCATION_ID_ENV = "INVOCATION_ID";  // set by systemd for its services

using platform::MonotonicInstant;

// The run loop's update state; it lives in the loop's RunState.
struct UpdateState {
  std::optional<UpdateReceiver> update_pending;  // a worker is running
  MonotonicInstant update_due;                   // when the next check may start
  std::optional<std::string> update_reason;      // why the last check could not install
  std::optional<std::string> announced_version;  // the last version logged as available
};

// The state at start: nothing pending, the first check due FIRST_UPDATE_CHECK_SECS after `start`.
UpdateState initial_update_state(MonotonicInstant start);

// What the schedule reads of the world: the clock, the environment, the key, the update-required
// flag and how a worker starts. The program's (`system_update_environment`) has the system clock
// and environment, the built-in key, sync::update_required_flag and a new thread per worker; tests put
// a fake clock and environment and a worker starter of their own in its place.
struct UpdateEnvironment {
  const platform::Clock& clock = platform::system_clock();
  const platform::Environment& environment = platform::system_environment();
  std::string_view updater_key{};
  const std::atomic<bool>* update_required = nullptr;
  // Starts auto_update_worker(sender, install) so that it runs on its own; a failure to start is
  // fatal to the process.
  std::function<void(UpdateSender, bool install)> start_worker{};
};

UpdateEnvironment system_update_environment();

// Starts auto_update_worker on a new thread; panics when no thread can be started.
void start_update_worker_thread(UpdateSender sender, bool install);

// Auto-update is allowed when the `auto_update` setting is on and KESTRUM_NO_AUTO_UPDATE is not
// exactly "1" (the variable is read only when the setting is on).
bool auto_update_allowed(bool auto_update, const UpdateEnvironment& env);

enum class UpdateStep : std::uint8_t {
  kContinue,
  kStop,  // an update was installed: go to the stop path now
};

// The tick's update step: collect a pending result, or schedule a check when none is pending.
UpdateStep update_step(UpdateState& state, bool auto_update, const UpdateEnvironment& env);

enum class Collected : std::uint8_t {
  kNothingYet,  // the worker has not answered; look again next tick
  kClosed,      // the worker ended without answering: a check may be scheduled in this tick
  kHandled,     // a result was logged as needed; no check is scheduled in this tick
  kInstalled,   // "update: installed ... — restarting" was logged: go to the stop path
};

// Looks at the pending worker's channel without waiting. Requires a pending check.
Collected collect_update_result(UpdateState& state);

// Starts a check when one is due (see above). Requires that none is pending.
void schedule_update_check(UpdateState& state, bool allowed, const UpdateEnvironment& env);

}  // namespace kestrum::headless
