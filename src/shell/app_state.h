// The desktop agent's application state: one record of shared handles, built once at start-up
// before the event loop runs and reached by the command and window handlers. Each handle is a
// part owned by the area that writes it (the configuration and the outbox by core, today's
// counters and the live session by capture, ...); worker threads receive only the handles they
// use, never the record. Beside it, start-up builds the slots that only the exit path and a few
// threads share (`StartupSlots`).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "capture/browser_tab.h"
#include "core/app_icon_map.h"
#include "core/channel.h"
#include "core/config_handle.h"
#include "core/outbox.h"
#include "core/panic.h"
#include "core/screenshot_queue.h"
#include "core/server_records.h"
#include "core/shared_flag.h"
#include "core/today.h"
#include "platform/clock.h"
#include "probes/chat_match.h"
#include "probes/probe.h"
#include "sync/connect.h"
#include "sync/project_prompt.h"

namespace kestrum::app {
class DesktopApp;
}

namespace kestrum::shell {

// Unix seconds of an event, 0 for never; written and read without a lock.
using SharedStamp = std::shared_ptr<std::atomic<std::int64_t>>;

// `running`: set at start, cleared once at exit. Loops read the flag; clearing it is also a stop
// request, which wakes a thread waiting on it (the capture loop between its ticks).
class RunningFlag {
 public:
  RunningFlag() : flag_(core::make_shared_flag(true)), stop_(std::make_shared<platform::StopRequest>()) {}
  bool running() const { return flag_->load(); }
  void clear() const {
    flag_->store(false);
    stop_->request();
  }
  const core::SharedFlag& flag() const { return flag_; }
  const std::shared_ptr<platform::StopRequest>& stop_request() const { return stop_; }

 private:
  core::SharedFlag flag_;
  std::shared_ptr<platform::StopRequest> stop_;
};

enum class WidgetMode : std::uint8_t { kDot = 0, kPill = 1, kPanel = 2, kActivity = 3 };
std::string_view widget_mode_name(WidgetMode mode);
// The mode by its exact (case-sensitive) name.
std::optional<WidgetMode> widget_mode_by_name(std::string_view name);

struct WidgetState {
  WidgetMode mode = WidgetMode::kDot;
  bool up = false;  // the enlarged view last opened upward
};
struct SharedWidget {
  std::mutex mutex;
  WidgetState state;
};
using WidgetHandle = std::shared_ptr<SharedWidget>;

struct TrayState;  // shell/tray.h

// The tray's state: empty until the tray is built, then filled once for the life of the process.
struct TraySlot {
  std::mutex mutex;
  std::shared_ptr<TrayState> state;
};

struct AppState {
  core::ConfigHandle config;
  core::SegmentBuffer segments;
  core::AiSessionBuffer ai_sessions;
  RunningFlag running;
  core::SharedFlag auth_failed;
  core::TodayHandle today;
  sync::ConnectStateHandle connect_state;
  sync::ConnectAttempt connect_attempt;
  core::SessionHandle session;
  WidgetHandle widget;
  core::AppIconsHandle app_icons;
  SharedStamp extension_seen_at;
  SharedStamp extension_keyless_at;
  sync::ProjectPromptHandle project_prompt;
  probes::ChatProjects chat_projects;
  bool test_mode = false;
  std::shared_ptr<TraySlot> tray = std::make_shared<TraySlot>();
  // Set once an update has replaced the executable; the restart that follows is still pending.
  core::SharedFlag update_installed = core::make_shared_flag(false);
};

// The running application, for threads that reach windows and the tray (filled by the setup hook).
struct AppHandleCell {
  std::mutex mutex;
  app::DesktopApp* app = nullptr;
};
using AppHandleSlot = std::shared_ptr<AppHandleCell>;

// The capture thread, the one worker the exit path waits for.
struct CaptureJoinCell {
  std::mutex mutex;
  std::optional<core::WorkerThread> thread;
};
using CaptureJoinSlot = std::shared_ptr<CaptureJoinCell>;

// The two channels from the loopback API to the capture thread: browser tabs and the web AI
// observations. The listener takes the sending ends, the capture thread the receiving ones; an end
// no thread takes is dropped when the setup hook returns.
struct CaptureChannels {
  core::Sender<capture::BrowserTab> tab_tx;
  core::Receiver<capture::BrowserTab> tab_rx;
  core::Sender<probes::AiSample> web_observation_tx;
  core::Receiver<probes::AiSample> web_observation_rx;
};

// The handles start-up builds beside the record.
struct StartupSlots {
  std::shared_ptr<CaptureChannels> channels = std::make_shared<CaptureChannels>();
  core::InFlightSlot in_flight = core::make_in_flight_slot();
  CaptureJoinSlot capture_join = std::make_shared<CaptureJoinCell>();
  AppHandleSlot app_handle = std::make_shared<AppHandleCell>();
  core::ScreenshotQueue screenshot_queue = std::make_shared<core::ScreenshotQueueState>();
  core::SharedFlag screenshots_allowed = core::make_shared_flag(true);
  std::string listener_key;  // the loopback API's copy, taken once at start
};

// What start-up has made by the time the rest of the record is built.
struct EarlyParts {
  core::ConfigHandle config;
  core::SegmentBuffer segments;
  core::AiSessionBuffer ai_sessions;
  RunningFlag running;
  core::SharedFlag auth_failed;
};

EarlyParts make_early_parts(core::Config config);

// The rest of the record in field order: today's counters, the live session (the demo series in
// test mode, made at `now`), the sign-in word ("done" for a paired device that still confirms,
// decided under the config lock), the widget, the icon map, the extension stamps, the project
// prompt and the chat-project list.
AppState build_app_state(EarlyParts early, bool test_mode, std::int64_t now);

// The test run's live session: 20 minutes long, 30 minutes of 45 active seconds each, in
// "Kestrum" with the title "Test mode".
core::SessionState demo_session(std::int64_t now);

// "idle", or "done" when `confirm_pending` is set and the device has a token.
std::string initial_connect_state(const core::Config& config);

}  // namespace kestrum::shell
