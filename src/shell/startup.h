// Start-up and end of the desktop agent: `desktop_main` decides between a normal and a test run,
// settles the single instance before any file is touched, loads and repairs the configuration,
// replays the spill file, installs the panic hooks, builds the application state, the context and
// the application, and runs the event loop. The setup hook starts the worker threads once the
// loop is ready; the exit handling saves the configuration, stops the threads, waits for the
// capture thread and writes every unsent record to the spill file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/desktop_app.h"
#include "base/result.h"
#include "platform/desktop/backend.h"
#include "platform/desktop/single_instance.h"
#include "shell/app_state.h"
#include "shell/plugs.h"

namespace kestrum::shell {

inline constexpr std::string_view TEST_MODE_SWITCH = "--test-mode";

// Whether any argument after the program's path is exactly "--test-mode".
bool has_test_mode_switch(const std::vector<std::string>& args);

// The placeholder device token of a test run (15 ASCII characters, put together at run time so
// it is no string of the executable).
std::string test_mode_token();
// The configuration of a test run: paired with the placeholder, tracking, never saved.
core::Config test_mode_config();

// What `run_desktop` takes from its caller; the program's defaults come from `desktop_options`.
struct DesktopOptions {
  // The desktop backend (the display); an error is printed and the process ends with 101.
  std::function<Result<std::unique_ptr<platform::desktop::Backend>>()> open_backend;
  // The single-instance decision for this process.
  std::function<Result<platform::desktop::InstanceClaim>(const platform::desktop::SecondLaunch&)> claim_instance;
  // The application context (on its own 8 MiB thread in the program).
  std::function<Result<app::AppContext>()> make_context;
  ShellPlugs plugs;
  std::size_t async_workers = 4;
};

// The program's options: the display backend, the single instance in the runtime folder, the
// context over the embedded frontend, the default plugs.
DesktopOptions desktop_options(bool automation);

// Everything but the end of the process: runs the agent and answers how the loop ended (exit
// code; 101 without a display or context; 0 for a later launch that handed over).
app::RunOutcome run_desktop(const std::vector<std::string>& args, DesktopOptions options);

// The program: `run_desktop` with the program's options, then the process ends with the loop's
// exit code (or restarts).
[[noreturn]] void desktop_main(int argc, char** argv, bool automation_build);
// The same with the caller's options (a test program's).
[[noreturn]] void desktop_main(const std::vector<std::string>& args, DesktopOptions options);

// ---- handlers of the loop, for start-up and tests ----

// The setup hook, once the loop is ready and the widget window exists.
Status setup_app(app::DesktopApp& app, const AppState& state, const StartupSlots& slots, const ShellPlugs& plugs);

// The exit handling (the loop has ended).
void on_run_exit(const AppState& state, const StartupSlots& slots);

// A window event; true keeps a window whose close was requested.
bool on_window_event(app::DesktopApp& app, const AppState& state, const std::string& label,
                     const platform::desktop::WindowEvent& event);

// The screen began or ceased to show transparency: the widget's page hears it
// ("widget-composited" {"composited"}) and draws accordingly.
void on_compositing(app::DesktopApp& app, bool composited);

// A later launch of the agent handed over to this one.
void on_second_launch(app::DesktopApp& app, const AppState& state, const ShellPlugs& plugs);

}  // namespace kestrum::shell
