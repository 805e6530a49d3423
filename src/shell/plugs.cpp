// Every plug of the shell with what it runs now. A plug whose implementation belongs to another
// area and is not in the program yet is a stand-in here; replacing the stand-in with the call is
// the whole of plugging that area in.
#include "shell/plugs.h"

#include <string>

#include "app/context.h"
#include "app/desktop_app.h"
#include "shell/crash_flight.h"

namespace kestrum::shell {

Error not_available_yet(std::string_view what) { return make_error(std::string(what) + " is not available yet"); }

ShellPlugs default_shell_plugs() {
  ShellPlugs p;
  // Loopback API (hook_listener_start): stand-in.
  p.start_hook_listener = [](const AppState&, const StartupSlots&) -> Status { return {}; };
  // Capture loop (capture_loop, which starts the AI-session collector): stand-in.
  p.start_capture = [](const AppState&, const StartupSlots&) -> Result<std::optional<WorkerThread>> {
    return std::optional<WorkerThread>{};
  };
  // Uploader (uploader_loop): stand-in.
  p.start_uploader = [](const AppState&, const StartupSlots&) -> Status { return {}; };
  // Heartbeat (heartbeat_loop): stand-in.
  p.start_heartbeat = [](const AppState&, const StartupSlots&) -> Status { return {}; };
  // Today's totals (live_totals_loop): stand-in.
  p.start_live_totals = [](const AppState&) -> Status { return {}; };
  // Tray refresher (tray_refresher): stand-in.
  p.start_tray_refresher = [](app::DesktopApp&, const AppState&) -> Status { return {}; };
  // Tray (build_tray): stand-in.
  p.build_tray = [](app::DesktopApp&, const AppState&) -> Status { return {}; };
  // Widget (place_widget, apply_widget_mode, surface_widget): stand-ins.
  // Until the widget's own placement exists: the widget as a dot at the bottom right of the first
  // monitor's work area, and the main window, both shown.
  p.place_widget = [](app::DesktopApp& app, const AppState&) {
    namespace pd = platform::desktop;
    auto monitors = app.available_monitors();
    if (monitors && !monitors->empty()) {
      const pd::Monitor& m = monitors->front();
      const double s = m.scale_factor;
      const std::int32_t ax = m.work_area.x + m.work_area.width - pd::round_to_i32(20 * s);
      const std::int32_t ay = m.work_area.y + m.work_area.height - pd::round_to_i32(120 * s);
      (void)app.set_position("mini", {ax - pd::round_to_i32(64 * s), ay});
    }
    (void)app.show("mini");
    if (app.create_window(app::main_window_settings())) (void)app.show("main");
  };
  p.apply_widget_mode = [](app::DesktopApp&, const AppState&, WidgetMode) -> Status {
    return not_available_yet("the widget");
  };
  p.surface_widget = [](app::DesktopApp&, const AppState&) {};
  // Start with the session (apply_autostart, is_packaged): stand-ins.
  p.apply_autostart = [](app::DesktopApp&, bool) {};
  p.is_packaged = [] { return false; };
  // Telemetry (track_event): stand-in, the event is dropped.
  p.track_event = [](std::string_view, const nlohmann::json&) {};
  // Pause and resume (apply_pause, apply_resume): stand-ins.
  p.apply_pause = [](const ConfigHandle&, const SessionHandle&, std::optional<std::uint32_t>,
                     std::int64_t) -> Result<Config> { return not_available_yet("pausing"); };
  p.apply_resume = [](const ConfigHandle&, const SessionHandle&, std::int64_t) -> Result<Config> {
    return not_available_yet("resuming");
  };
  // Application kinds (is_browser_app): stand-in.
  p.is_browser_app = [](std::string_view) { return false; };
  p.send_crash_reports = [] { crash_flight().request(); };
  return p;
}

}  // namespace kestrum::shell
