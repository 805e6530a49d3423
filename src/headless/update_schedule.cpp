#include "headless/update_schedule.h"

#include <utility>

#include "core/agent_log.h"
#include "core/panic.h"
#include "core/text.h"
#include "headless/self_install.h"
#include "headless/updater_key.h"
#include "sync/device_api.h"

namespace kestrum::headless {

using std::chrono::seconds;

UpdateState initial_update_state(MonotonicInstant start) {
  UpdateState state;
  state.update_due = start + seconds(FIRST_UPDATE_CHECK_SECS);
  return state;
}

void start_update_worker_thread(UpdateSender sender, bool install) {
  Result<core::WorkerThread> thread = core::spawn_thread(
      [sender = std::move(sender), install]() mutable { auto_update_worker(std::move(sender), install); },
      core::ThreadOptions{"update"});
  if (!thread) core::panic("couldn't start the update worker: " + thread.error_text());
  thread->detach();
}

UpdateEnvironment system_update_environment() {
  UpdateEnvironment env;
  env.updater_key = UPDATER_PUBLIC_KEY_TEXT;
  env.update_required = &sync::update_required_flag;
  env.start_worker = start_update_worker_thread;
  return env;
}

bool auto_update_allowed(bool auto_update, const UpdateEnvironment& env) {
  if (!auto_update) return false;
  return env.environment.var(NO_AUTO_UPDATE_ENV) != std::optional<std::string>("1");
}

UpdateStep update_step(UpdateState& state, bool auto_update, const UpdateEnvironment& env) {
  const bool allowed = auto_update_allowed(auto_update, env);
  if (state.update_pending) {
    switch (collect_update_result(state)) {
      case Collected::kInstalled:
        return UpdateStep::kStop;
      case Collected::kClosed:
        break;  // schedule below
      case Collected::kNothingYet:
      case Collected::kHandled:
        return UpdateStep::kContinue;
    }
  }
  schedule_update_check(state, allowed, env);
  return UpdateStep::kContinue;
}

Collected collect_update_result(UpdateState& state) {
  if (!state.update_pending) return Collected::kClosed;
  core::Polled<UpdateWorkerResult> polled = state.update_pending->try_receive();
  if (polled.kind == core::Polled<UpdateWorkerResult>::Kind::kEmpty) return Collected::kNothingYet;
  state.update_pending.reset();
  if (polled.kind == core::Polled<UpdateWorkerResult>::Kind::kClosed) return Collected::kClosed;

  UpdateWorkerResult& result = *polled.message;
  if (const Installed* installed = std::get_if<Installed>(&result)) {
    core::agent_log("update: installed " + installed->version + " — restarting");
    return Collected::kInstalled;
  }
  if (const sync::release::Failed* failed = std::get_if<sync::release::Failed>(&result)) {
    std::string_view text = failed->text;
    if (text.starts_with(AVAILABLE_PREFIX)) {
      std::string version(text.substr(AVAILABLE_PREFIX.size()));
      if (state.announced_version != version) {
        core::agent_log("update: " + version + " is available (" + state.update_reason.value_or("not installed") +
                  ") — run `kestrum-agent update`");
        state.announced_version = std::move(version);
      }
    } else {
      core::agent_log("update check: " + failed->text);
    }
  }
  return Collected::kHandled;
}

void schedule_update_check(UpdateState& state, bool allowed, const UpdateEnvironment& env) {
  const MonotonicInstant now = env.clock.monotonic_now();
  if (env.update_required != nullptr && env.update_required->load(std::memory_order_relaxed)) {
    state.update_due = std::min(state.update_due, now + seconds(UPDATE_REQUIRED_WITHIN_SECS));
  }
  if (now < state.update_due) return;
  state.update_due = now + seconds(UPDATE_CHECK_INTERVAL_SECS);

  const bool key = !core::trim_unicode_space(env.updater_key).empty();
  const bool systemd = env.environment.var(INVOCATION_ID_ENV).has_value();
  if (!allowed) state.update_reason = "auto-update is off";
  else if (!key) state.update_reason = std::string(NO_UPDATER_KEY_TEXT);
  else if (!systemd) state.update_reason = "not running under systemd";
  else state.update_reason.reset();

  auto [sender, receiver] = core::make_oneshot<UpdateWorkerResult>();
  state.update_pending.emplace(std::move(receiver));
  env.start_worker(std::move(sender), allowed && key && systemd);
}

}  // namespace kestrum::headless
