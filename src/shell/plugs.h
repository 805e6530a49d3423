// The points where the desktop shell meets work of other areas: the worker threads the setup hook
// starts, the tray, widget and autostart steps, and the few operations the commands call (pause
// and resume, telemetry, the browser test of the status reply). Start-up and the commands call
// them through `ShellPlugs`, in their fixed places and order; `default_shell_plugs()` binds each to
// its implementation. Tests pass their own plugs to see what is started, and in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/config.h"
#include "core/config_handle.h"
#include "core/panic.h"
#include "core/today.h"
#include "capture/capture_loop.h"
#include "capture/hook_listener.h"
#include "platform/clock.h"
#include "shell/app_state.h"
#include "sync/release_update.h"

namespace kestrum::app {
class DesktopApp;
struct AppContext;
}

namespace kestrum::shell {

struct ShellPlugs {
  // ---- worker threads of the setup hook (not in test mode unless said otherwise) ----
  // 1. The loopback API for the browser extension (detached; runs until the process ends).
  std::function<Status(const AppState&, const StartupSlots&)> start_hook_listener;
  // 2. The capture loop: its thread goes into the capture join slot (none from a test plug).
  std::function<Result<std::optional<core::WorkerThread>>(const AppState&, const StartupSlots&)> start_capture;
  // 3. The uploader and 4. the heartbeat (detached; end when `running` clears).
  std::function<Status(const AppState&, const StartupSlots&)> start_uploader;
  std::function<Status(const AppState&, const StartupSlots&)> start_heartbeat;
  // 5. Today's totals (detached).
  std::function<Status(const AppState&)> start_live_totals;
  // 6. The tray refresher, also in test mode (detached; sets the tray locale's wake).
  std::function<Status(app::DesktopApp&, const AppState&)> start_tray_refresher;

  // ---- tray, widget, autostart ----
  // The tray menu and icon; an error ends the program. The tray's handlers call the plugs
  // they are given (pause and resume, widget, update install).
  std::function<Status(app::DesktopApp&, const AppState&, const ShellPlugs&)> build_tray;
  // Positions and shows the widget in its dot mode.
  std::function<void(app::DesktopApp&, const AppState&)> place_widget;
  // Switches the widget to a mode (emits "widget-mode"); answers "up" or "down".
  std::function<std::string(app::DesktopApp&, const AppState&, WidgetMode)> apply_widget_mode;
  // Places the widget and opens its panel (a second launch).
  std::function<void(app::DesktopApp&, const AppState&)> surface_widget;
  // Registers or removes the start with the session; logs its own failures.
  std::function<void(app::DesktopApp&, bool on)> apply_autostart;
  // Runs from an app package (Flatpak, Snap).
  std::function<bool()> is_packaged;
  // That package's kind ("flatpak", "snap"; empty when unknown or not packaged): the command
  // `distribution` names it, so the pages name the store its updates come from.
  std::function<std::string()> package_kind;
  // Starts the installation of the found update (the tray's "update" item) and returns at once;
  // its outcome is not waited for.
  std::function<void(app::DesktopApp&, const AppState&)> start_update_install;

  // ---- updates ----
  // The updater from the context's settings (the program's: `program_desktop_updater`).
  std::function<Result<sync::release::Updater>(const app::AppContext&)> make_updater;
  // Offers a found update's version in the tray.
  std::function<void(app::DesktopApp&, const AppState&, std::string_view version)> offer_update;

  // ---- operations of the commands ----
  std::function<void(std::string_view name, const nlohmann::json& props)> track_event;
  std::function<Result<core::Config>(const core::ConfigHandle&, const core::SessionHandle&, std::optional<std::uint32_t> minutes,
                               std::int64_t now)>
      apply_pause;
  std::function<Result<core::Config>(const core::ConfigHandle&, const core::SessionHandle&, std::int64_t now)> apply_resume;
  std::function<bool(std::string_view app_name)> is_browser_app;
  // The crash sender, one pass at a time (see crash_flight.h).
  std::function<void()> send_crash_reports;

  const platform::Clock* clock = &platform::default_clock();
};

// The program's plugs: each bound to its implementation. The capture, collector,
// uploader and heartbeat threads run on `clock` (the system's in the program); the loopback API
// listens on `hook_listener_port` (43117 in the program; a test program serves it on a free one).
ShellPlugs default_shell_plugs(const platform::Clock& clock = platform::system_clock(),
                               std::uint16_t hook_listener_port = capture::HOOK_LISTENER_PORT);

// The handles the capture thread takes: it takes the receiving ends of both channels.
capture::CaptureHandles capture_handles(const AppState& st, const StartupSlots& slots);


}  // namespace kestrum::shell
