#include "headless/run.h"

#include <algorithm>
#include <utility>

#include "capture/chat_project_refresh.h"
#include "core/agent_log.h"
#include "core/data_dir.h"
#include "core/outbox.h"
#include "core/panic.h"
#include "core/remote_commands.h"
#include "core/utf8.h"
#include "headless/console.h"
#include "headless/spill_save.h"
#include "platform/instance_lock.h"
#include "platform/stop_signal.h"
#include "probes/registry.h"
#include "sync/ai_upload.h"
#include "sync/crash_report.h"
#include "sync/device_api.h"
#include "sync/project_list.h"

namespace kestrum::headless {
namespace {

using std::chrono::seconds;

void save(const core::Config& config) { core::save_config(core::serialize_config(config)); }

// One upload attempt and what it means for the backoff and the parked state.
void upload_now(RunState& state, const RunEnvironment& env) {
  switch (sync::upload_ai_sessions(env.upload_client(), state.config, state.buffer)) {
    case sync::UploadOutcome::kDone:
      state.backoff.reset();
      state.parked = false;
      break;
    case sync::UploadOutcome::kRetry:
      state.backoff.failed(env.clock.wall_now());
      state.parked = false;
      break;
    case sync::UploadOutcome::kAuthFailed:
      state.parked = true;
      state.backoff.skip_ticks = 0;
      break;
  }
}

// The spill file of the last run: its sessions become the buffer and are written back at once
// (the rewrite replaces the file, so they are on disk all along). Its segments are the desktop
// agent's, which this program neither sends nor drops: they stay in the file, written back with
// every save, until the desktop agent sends them. A file with no records at all is removed.
void replay_spill(RunState& state) {
  std::optional<core::Spill> spill = core::read_spill_for_replay();
  if (!spill) return;
  state.kept_segments = std::move(spill->segments);
  state.buffer = std::move(spill->ai_sessions);
  if (!state.kept_segments.empty()) {
    core::agent_log("keeping " + std::to_string(state.kept_segments.size()) +
                    " unsent segment(s) of the desktop agent in pending-upload.json");
  }
  if (state.buffer.empty()) {
    if (state.kept_segments.empty()) core::remove_spill();
    return;
  }
  core::agent_log("replaying " + std::to_string(state.buffer.size()) + " unsent AI session(s) from the last run");
  save_spill(state);
}

// Receives SIGTERM and SIGINT for the whole run and turns each into a stop request.
void start_stop_signal_thread(std::shared_ptr<StopRequest> stop) {
  Result<core::WorkerThread> thread = core::spawn_thread(
      [stop = std::move(stop)] {
        for (;;) {
          (void)platform::wait_for_stop_signal();
          stop->request();
        }
      },
      core::ThreadOptions{"signals", 256 * 1024});
  if (!thread) core::panic("couldn't start the signal thread: " + thread.error_text());
  thread->detach();
}

}  // namespace

RunEnvironment program_run_environment() {
  // The default clock is the system's; only a test program puts another in its place.
  const platform::Clock& clock = platform::default_clock();
  RunEnvironment env{.clock = clock, .update = system_update_environment()};
  env.make_probes = [&clock](const probes::ChatProjects& projects) { return probes::default_probes(projects, clock); };
  env.api_client = [] { return sync::api_http_client(); };
  env.upload_client = []() -> const Result<sync::HttpClient>& { return sync::shared_http_client(); };
  return env;
}

// ---- start-up ---------------------------------------------------------------------------------

std::optional<RunState> run_startup(const RunEnvironment& env, std::shared_ptr<StopRequest> stop) {
  // What an earlier run left halfway goes before anything is read (the loop's own writes all
  // happen on its thread, so a stop never cuts one short).
  core::remove_temporary_files(core::data_dir());
  core::Config config = core::load_config();
  if (config.device_token.empty()) {
    print_error("not paired yet — run `kestrum-agent pair` first.");
    return std::nullopt;
  }
  std::optional<RunState> out(std::in_place);
  RunState& state = *out;
  state.config = std::move(config);
  state.stop_requested = std::move(stop);
  state.probes = env.make_probes(state.chat_projects);
  for (const std::unique_ptr<probes::Probe>& probe : state.probes) {
    core::agent_log("probe " + std::string(probe->name()) + " detected=" + (probe->is_available() ? "true" : "false"));
  }
  replay_spill(state);
  core::agent_log("headless agent " + std::string(sync::HEADLESS_VERSION) + " running, server " + state.config.server_url);
  state.update = initial_update_state(env.clock.monotonic_now());
  return out;
}

// ---- the tick ---------------------------------------------------------------------------------

TickEnd run_tick(RunState& state, const RunEnvironment& env) {
  // 0. The data folder's lock file, taken again when it is gone or replaced.
  keep_data_folder_claim(state);

  // 1. A timed pause that has run out (by the wall clock, or by the monotonic one when the wall
  // clock was set back). The server's pause ends by the server's clock, so nothing is reported.
  if (core::expire_pause(state.config, env.clock.unix_now(), env.clock.monotonic_now(), state.pause_deadline) !=
      core::PauseEnd::kNone) {
    save(state.config);
  }

  // 2. The project list and the scan, while tracking.
  std::vector<probes::AiSample> samples;
  if (state.config.tracking) {
    fetch_chat_projects(state, env);
    samples = probes::scan_probes(state.probes, state.availability).samples;
  }

  // 3. The heartbeat and its reply; none while parked.
  if (!state.parked) {
    const HeartbeatState values = build_heartbeat_state(samples, state.config);
    apply_heartbeat_result(state, send_heartbeat_tick(state, env, values));
  }

  // 4. Samples into sessions, with tracking as the reply left it.
  const bool changed =
      track_ai_sessions(samples, state.config.tracking, state.parked, env.clock.unix_now(), state.sessions, state.buffer);

  // 5. Settings reload, upload, and the spill file in step with the buffer.
  bool attempted = reload_config_tick(state, env);
  attempted = upload_with_backoff(state, env) || attempted;
  if (attempted || changed || state.spill_error) save_spill(state);

  // 6. The update schedule.
  if (update_step(state.update, state.config.auto_update, env.update) == UpdateStep::kStop) return TickEnd::kStop;
  return TickEnd::kContinue;
}

void keep_data_folder_claim(RunState& state) {
  if (!state.instance) return;
  Result<platform::AgentInstance::Kept> kept = state.instance->keep();
  if (!kept) {
    if (state.instance_error != kept.error_text()) {
      core::agent_log("instance.lock is gone and cannot be taken again (" + kept.error_text() +
                      ") — retrying every tick");
    }
    state.instance_error = kept.error_text();
    return;
  }
  state.instance_error.reset();
  if (*kept == platform::AgentInstance::Kept::kRetaken) {
    core::agent_log("instance.lock was removed or replaced — taken again");
  }
}

void fetch_chat_projects(RunState& state, const RunEnvironment& env) {
  const bool allowed = !state.config.device_token.empty() && !state.parked;
  capture::refresh_chat_projects(state.last_project_fetch, state.chat_projects, state.config, allowed,
                        env.clock.monotonic_now(), [&env](const core::Config& copy) {
                          return sync::fetch_project_list(env.api_client(), copy.server_url, copy.device_token);
                        });
}

HeartbeatResult send_heartbeat_tick(RunState& state, const RunEnvironment& env, const HeartbeatState& values) {
  HeadlessHeartbeatBody body;
  body.state = values.state;
  body.until = values.until;
  body.app = values.app;
  body.title = values.title;
  body.done = state.done_ids;
  body.agents = values.agents;
  // The loop never reports a pause change: `pending_pause_change` is neither sent nor cleared.

  std::optional<sync::HttpClient> client;
  if (const sync::HttpClient* shared = env.api_client()) client = *shared;  // shares the transport
  auto [sender, receiver] = core::make_oneshot<HeartbeatResult>();
  Result<core::WorkerThread> worker = core::spawn_thread(
      [body = std::move(body), url = state.config.server_url, token = state.config.device_token,
       client = std::move(client), sender = std::move(sender)]() mutable {
        headless_heartbeat(std::move(body), std::move(url), std::move(token), std::move(client), std::move(sender));
      },
      core::ThreadOptions{"heartbeat"});
  if (!worker) core::panic("couldn't start the heartbeat worker: " + worker.error_text());
  worker->detach();

  const auto deadline = std::chrono::steady_clock::now() + env.heartbeat_wait;
  core::Polled<HeartbeatResult> answer = receiver.receive_until(deadline);
  // Dropping the receiver here: a worker that answers later finds it gone.
  if (answer.kind == core::Polled<HeartbeatResult>::Kind::kMessage) return std::move(*answer.message);
  return Error{std::string(sync::word::kOffline)};
}

void apply_heartbeat_result(RunState& state, const HeartbeatResult& result) {
  if (!result) {
    if (result.error_text() == sync::word::kSignedOut) {
      core::agent_log("heartbeat: device token rejected (401), parking until re-paired");
      state.parked = true;
    }
    return;
  }
  core::AppliedCommands applied = core::apply_remote_commands(result->commands, state.config);
  state.done_ids = std::move(applied.done_ids);
  const bool tracking = state.config.tracking;
  const std::optional<core::Pause> pause = state.config.pause;
  const bool confirm_pending = state.config.confirm_pending;
  core::apply_reply_pause(result->pause, state.config);
  const bool paused_changed = state.config.tracking != tracking || state.config.pause != pause ||
                              state.config.confirm_pending != confirm_pending;
  if (applied.changed || paused_changed) save(state.config);
}

bool reload_config_tick(RunState& state, const RunEnvironment& env) {
  ++state.tick_count;
  if (state.tick_count % CONFIG_RELOAD_EVERY_TICKS != 0) return false;
  core::Config file = core::load_config();
  state.config.chat_project_matching = file.chat_project_matching;
  if (!state.parked || file.device_token.empty() || file.device_token == state.config.device_token) return false;
  core::agent_log("new device token found — resuming uploads");
  state.config = std::move(file);
  state.backoff.failures = 0;
  if (!state.buffer.empty()) {
    upload_now(state, env);
    return true;
  }
  state.backoff.skip_ticks = 0;
  state.parked = false;
  return false;
}

bool upload_with_backoff(RunState& state, const RunEnvironment& env) {
  if (state.buffer.empty() || state.parked) return false;
  if (!state.backoff.take_opportunity()) return false;
  upload_now(state, env);
  return true;
}

void wait_next_tick(RunState& state, const RunEnvironment& env) {
  const MonotonicInstant deadline = env.clock.monotonic_now() + seconds(RUN_TICK_SECS);
  while (!state.stop_requested->requested() && env.clock.monotonic_now() < deadline) {
    env.clock.wait_until(deadline, state.stop_requested.get());
  }
}

void save_spill(RunState& state) {
  Status saved = headless_save_spill(state.buffer, state.kept_segments);
  if (saved) {
    if (state.spill_error) core::agent_log("pending-upload.json saved again");
    state.spill_error.reset();
    return;
  }
  if (state.spill_error != saved.error_text()) {
    core::agent_log("couldn't save " + std::to_string(state.buffer.size()) +
              " unsent AI session(s) to pending-upload.json (" + saved.error_text() + ") — retrying every tick");
  }
  state.spill_error = saved.error_text();
}

void flush_and_stop(RunState& state, const RunEnvironment& env) {
  core::agent_log("stopping — flushing open sessions before exit");
  buffer_ai_sessions(state.buffer, state.sessions.tracker.drain());
  save_spill(state);
  if (!state.buffer.empty() && !state.parked) {
    (void)sync::upload_ai_sessions(env.upload_client(), state.config, state.buffer);
    save_spill(state);
  }
  if (state.spill_error && !state.buffer.empty()) {
    core::agent_log("stopping: " + std::to_string(state.buffer.size()) +
              " AI session(s) could not be saved to pending-upload.json (" + *state.spill_error + ") and are lost");
  }
}

void run_loop(RunState& state, const RunEnvironment& env) {
  while (!state.stop_requested->requested()) {
    if (run_tick(state, env) == TickEnd::kStop) break;
    wait_next_tick(state, env);
  }
  flush_and_stop(state, env);
}

// ---- the subcommand ---------------------------------------------------------------------------

std::optional<platform::AgentInstance> claim_data_folder() {
  const std::filesystem::path dir = core::data_dir();
  Result<platform::AgentClaim> claim = platform::claim_agent(dir, platform::kConsoleAgentProgram);
  if (!claim) {
    print_error("cannot tell whether another agent runs on the data folder " + core::path_text(dir) + " (" +
                claim.error_text() + ") — not starting");
    return std::nullopt;
  }
  if (const platform::AgentRunning* running = std::get_if<platform::AgentRunning>(&*claim)) {
    print_error(platform::holder_text(running->holder) + " already runs on the data folder " + core::path_text(dir) +
                " — not starting a second agent");
    return std::nullopt;
  }
  return std::move(std::get<platform::AgentInstance>(*claim));
}

int cmd_run() {
  // The stop signals go to one thread of ours; every thread started from here on inherits that.
  auto stop = std::make_shared<StopRequest>();
  const bool signals_blocked = platform::block_stop_signals().ok();

  // Before any file of the data folder is read or written (crash files included): a second agent
  // on the folder ends here.
  std::optional<platform::AgentInstance> instance = claim_data_folder();
  if (!instance) return EXIT_ERROR;
  if (!instance->name_failure().empty()) {
    core::agent_log("single instance: " + instance->name_failure() +
                    " — a later launch finds this agent only while instance.lock stays in place");
  }

  core::set_panic_hook(sync::crash_panic_hook(std::string(sync::HEADLESS_CLIENT_KIND), core::take_panic_hook()));
  (void)sync::start_crash_sender();

  const RunEnvironment env = program_run_environment();
  std::optional<RunState> state = run_startup(env, stop);
  if (!state) return EXIT_ERROR;
  state->instance = std::move(instance);
  if (signals_blocked) start_stop_signal_thread(stop);
  run_loop(*state, env);
  return EXIT_OK;
}

}  // namespace kestrum::headless
