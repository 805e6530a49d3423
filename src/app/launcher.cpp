#include "app/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/context.h"
#include "app/desktop_app.h"
#include "core/data_dir.h"
#include "core/panic.h"
#include "platform/desktop/backend.h"
#include "platform/desktop/process_restart.h"
#include "platform/desktop/single_instance.h"
#include "platform/process.h"

namespace kestrum::app {
namespace pd = platform::desktop;

namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// Until the shell's own setup exists: the widget as a dot at the bottom right of the first
// monitor's work area, and the main window, both shown.
Status show_windows(DesktopApp& app) {
  auto monitors = app.available_monitors();
  if (monitors && !monitors->empty()) {
    const pd::Monitor& m = monitors->front();
    double s = m.scale_factor;
    std::int32_t ax = m.work_area.x + m.work_area.width - pd::round_to_i32(20 * s);
    std::int32_t ay = m.work_area.y + m.work_area.height - pd::round_to_i32(120 * s);
    (void)app.set_position("mini", {ax - pd::round_to_i32(64 * s), ay});
  }
  (void)app.show("mini");
  if (Status s = app.create_window(main_window_settings()); !s) return s;
  (void)app.show("main");
  return {};
}

}  // namespace

void launch_desktop(int argc, char** argv, bool automation_build) {
  install_terminate_handler();
  platform::ignore_broken_pipe_signal();
  std::vector<std::string> args(argv, argv + argc);
  bool test_mode = false, automation = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--test-mode") test_mode = true;
    if (automation_build && args[i] == "--automation") automation = true;
  }

  // Decided before any configuration or spill file is touched.
  std::shared_ptr<pd::InstanceGuard> guard;
  if (!test_mode) {
    std::error_code ec;
    pd::SecondLaunch self{std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
                          std::filesystem::current_path(ec).string()};
    auto claim = pd::claim_single_instance(pd::instance_dir(data_dir()), self);
    if (!claim) {
      std::cerr << "kestrum agent: single instance: " << claim.error_text() << "\n";
    } else if (std::holds_alternative<pd::HandedOver>(*claim)) {
      end_process(0);
    } else {
      guard = std::move(std::get<std::unique_ptr<pd::InstanceGuard>>(*claim));
    }
  }

  auto backend = pd::open_display_backend(pd::BackendOptions{"Kestrum", automation});
  if (!backend) {
    std::cerr << "kestrum agent: " << backend.error_text() << "\n";
    end_process(101);
  }
  auto context = generate_context_on_thread(EMBEDDED_ASSETS);
  if (!context) {
    std::cerr << "kestrum agent: " << context.error_text() << "\n";
    end_process(101);
  }

  // Process-wide: worker threads may still use it while the process ends, so it is never destroyed.
  auto* app = new DesktopApp(std::move(*backend), std::move(*context));
  app->on_setup([](DesktopApp& a) { return show_windows(a); });
  app->on_window_event([](DesktopApp& a, const std::string& label, const pd::WindowEvent& e) {
    if (e.kind != pd::WindowEventKind::kCloseRequested || label == "main") return false;
    (void)a.hide(label);  // the widget lives on when closed
    return true;
  });
  if (guard) {
    (void)listen_for_second_launch(guard, *app, [](DesktopApp& a, pd::SecondLaunch) {
      (void)a.show("mini");
      (void)a.set_focus("mini");
    });
  }
  RunOutcome outcome = app->run();
  if (outcome.restart) {
    Status s = pd::exec_self(args);
    std::cerr << "kestrum agent: " << s.error_text() << "\n";
    end_process(1);
  }
  end_process(outcome.exit_code);
}

}  // namespace kestrum::app
