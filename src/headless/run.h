// `run`: the agent's working life. It first claims the data folder (one agent per folder,
// whichever program: a folder held by the desktop agent or another `run` ends it at once with a
// message naming the holder, before any file is read or written). A start-up restores what the
// last run left behind (the spill file), then the main thread runs one tick every RUN_TICK_SECS,
// counted from the end of the previous tick's work: the lock file is taken again when it is gone,
// a timed pause runs out, the chat-project list is refreshed and the probes
// scanned, a heartbeat goes out and its reply is applied, the samples become AI sessions, finished
// sessions are uploaded with a backoff, config.json is read again now and then, and the self-update
// is scheduled. The loop leaves only through its stop path, which saves the open sessions (and
// sends them when it can), on SIGTERM or SIGINT and after an installed update.
//
// The loop owns all of its state (`RunState`). Worker threads get copies of what they need and
// answer once over a one-shot channel: a heartbeat is waited for at most
// HEARTBEAT_REPLY_WAIT_SECS, a later answer is dropped. The clock (and with it the wait between
// ticks), the environment, the probes and the HTTP clients come from a `RunEnvironment`, so tests
// drive many ticks in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "core/records.h"
#include "core/remote_commands.h"
#include "headless/heartbeat.h"
#include "headless/heartbeat_state.h"
#include "headless/session_tracking.h"
#include "headless/update_schedule.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/instance_lock.h"
#include "probes/chat_match.h"
#include "probes/probe.h"
#include "probes/scan.h"
#include "sync/http_client.h"
#include "sync/upload_backoff.h"

namespace kestrum::headless {

inline constexpr std::uint64_t RUN_TICK_SECS = 30;
inline constexpr std::uint64_t HEARTBEAT_REPLY_WAIT_SECS = 3;
inline constexpr std::uint64_t CONFIG_RELOAD_EVERY_TICKS = 10;

using platform::StopRequest;

// What the loop reads of the world. The program's (`program_run_environment`) is the system's,
// with the default clock (platform/clock.h) for the loop and the probes; tests put a fake clock
// (its waits move time at once), a fake environment, their own probes and clients in its place.
struct RunEnvironment {
  // Wall time (pauses, sessions, jitter), monotonic time (tick pause, list age) and the wait
  // between ticks, which a stop request ends early.
  const platform::Clock& clock = platform::system_clock();
  const platform::Environment& environment = platform::system_environment();
  std::function<probes::ProbeList(const probes::ChatProjects&)> make_probes{};
  // The device-API client (heartbeats, the project list); nullptr when it could not be built.
  std::function<const sync::HttpClient*()> api_client{};
  // The uploader's client, or the error of its build.
  std::function<const Result<sync::HttpClient>&()> upload_client{};
  // How long a tick waits for its heartbeat's answer, on the steady clock (a real thread answers).
  std::chrono::milliseconds heartbeat_wait{std::chrono::seconds(HEARTBEAT_REPLY_WAIT_SECS)};
  UpdateEnvironment update{};
};

RunEnvironment program_run_environment();

// The loop's state, owned by the main thread for the whole run.
struct RunState {
  core::Config config;  // the loop's working copy; every change is saved
  std::shared_ptr<StopRequest> stop_requested;
  probes::ChatProjects chat_projects;
  probes::ProbeList probes;
  probes::ProbeAvailability availability;
  SessionTracking sessions;         // open sessions and the last tracking tick
  std::vector<core::AiSessionOut> buffer; // waiting for upload, oldest first
  // The desktop agent's segments found in the spill file at start: never sent or dropped here,
  // written back with every spill save so that the desktop agent finds them again.
  std::vector<core::Segment> kept_segments;
  // The data folder's claim (none in tests that drive the loop in process), and why the lock
  // file could not be taken again at the last look.
  std::optional<platform::AgentInstance> instance;
  std::optional<std::string> instance_error;
  // The last spill save failed: the buffer is not on disk; every tick saves again until one works.
  std::optional<std::string> spill_error;
  bool parked = false;              // the server refused the device token
  sync::UploadBackoff backoff;            // upload failures in a row, opportunities still to skip
  std::uint64_t tick_count = 0;
  std::optional<MonotonicInstant> last_project_fetch;  // the last successful chat-project fetch
  std::vector<std::string> done_ids;  // reported in the next heartbeat's "done"
  UpdateState update;
  core::PauseDeadline pause_deadline;  // the pause's end on the monotonic clock
};

// Claims the data folder for this program (platform::claim_agent). Another agent there, or a
// claim that cannot be made: the "error: " line naming the holder (or the reason), no claim.
std::optional<platform::AgentInstance> claim_data_folder();

// Start-up after the crash hook: loads the configuration (not paired: the "error: " line, no
// state), builds the probes and logs what they detect, replays the spill file (keeping the
// desktop agent's segments in it), logs the start.
std::optional<RunState> run_startup(const RunEnvironment& env, std::shared_ptr<StopRequest> stop);

enum class TickEnd : std::uint8_t { kContinue, kStop };

// One tick; kStop after an installed update.
TickEnd run_tick(RunState& state, const RunEnvironment& env);

// The tick's steps, in the order the tick runs them.
// Takes the lock file again when it is gone or replaced (logged); a failure is logged when it
// begins and when its reason changes, and tried again every tick.
void keep_data_folder_claim(RunState& state);
// `refresh_chat_projects` (capture/chat_project_refresh.h), allowed while paired and not parked.
void fetch_chat_projects(RunState& state, const RunEnvironment& env);
// Starts the heartbeat worker with copies of the body, URL and token and waits for its answer;
// no answer in time (or a worker that ended without one) is "offline".
HeartbeatResult send_heartbeat_tick(RunState& state, const RunEnvironment& env, const HeartbeatState& values);
// A reply: commands, then the server's pause, then one save when anything changed. "signed_out":
// logged, and the loop parks. Any other failure changes nothing (`done_ids` are sent again).
void apply_heartbeat_result(RunState& state, const HeartbeatResult& result);
// Every CONFIG_RELOAD_EVERY_TICKS ticks: takes `chat_project_matching` from config.json, and, while
// parked, a new device token with all of the file's settings (uploading at once when sessions
// wait). Answers whether it made an upload attempt.
bool reload_config_tick(RunState& state, const RunEnvironment& env);
// Uploads the buffer unless it is empty, the loop is parked or the backoff skips this tick.
// Answers whether it made an upload attempt.
bool upload_with_backoff(RunState& state, const RunEnvironment& env);
// Waits RUN_TICK_SECS from now, or less when a stop is requested.
void wait_next_tick(RunState& state, const RunEnvironment& env);
// Saves the buffer as the spill file. A failed save is logged when it begins (and when its reason
// changes), and `spill_error` holds it until a save works again, which is logged too.
void save_spill(RunState& state);
// The stop path: ends every open session into the buffer, saves the spill file, and (unless
// parked) makes one upload and saves again. Sessions that are then neither sent nor on disk are
// counted in a last log line.
void flush_and_stop(RunState& state, const RunEnvironment& env);

// Ticks until a stop is requested or an update was installed, then the stop path.
void run_loop(RunState& state, const RunEnvironment& env);

// The `run` subcommand: answers 0 after the stop path, 1 when another agent holds the data
// folder or the device is not paired.
int cmd_run();

}  // namespace kestrum::headless
