// The desktop program's own bindings: the X11 display backend, the single instance (its lock in
// the data folder, its socket in the runtime folder), the context over the embedded frontend, and the end of the process.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/assets.h"
#include "core/config.h"
#include "core/data_dir.h"
#include "core/panic.h"
#include "platform/desktop/process_restart.h"
#include "platform/http.h"
#include "platform/process.h"
#include "shell/startup.h"

namespace kestrum::shell {

namespace pd = platform::desktop;

DesktopOptions desktop_options(bool automation) {
  DesktopOptions o;
  o.open_backend = [automation] { return pd::open_display_backend(pd::BackendOptions{"Kestrum", automation}); };
  o.claim_instance = [](const pd::SecondLaunch& self) {
    return pd::claim_agent_instance(core::data_dir(), self);
  };
  o.make_context = [] { return app::generate_context_on_thread(app::EMBEDDED_ASSETS); };
  o.plugs = default_shell_plugs();
  return o;
}

[[noreturn]] void desktop_main(const std::vector<std::string>& args, DesktopOptions options) {
  core::install_terminate_handler();
  platform::ignore_broken_pipe_signal();
  // Connections, the web views' channels and the data files all take descriptors: the soft limit
  // (often 1024) goes up to the hard one before anything opens.
  (void)platform::raise_descriptor_limit();
  // The HTTP library is set up once, before any thread can make a client (as the headless agent).
  (void)platform::http_global_init();
  app::RunOutcome outcome = run_desktop(args, std::move(options));
  // The exit handling has saved: a save still being written (a request of the extension's, say)
  // ends first, and one that comes later waits for the end of the process, so no half-written
  // config.json.tmp outlives it.
  core::close_config_saves();
  std::fflush(stdout);
  std::fflush(stderr);
  if (outcome.restart) {
    Status s = platform::desktop::exec_self(args);
    std::cerr << "kestrum agent: " << s.error_text() << "\n";
    std::_Exit(1);
  }
  std::_Exit(outcome.exit_code);
}

[[noreturn]] void desktop_main(int argc, char** argv, bool automation_build) {
  std::vector<std::string> args(argv, argv + argc);
  bool automation = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (automation_build && args[i] == "--automation") automation = true;
  }
  desktop_main(args, desktop_options(automation));
}

}  // namespace kestrum::shell
