// The crash harness's child: the desktop agent's own start-up, uploader, spill and exit path
// (`desktop_main` with the shell's plugs), with these test conditions in place of the program's:
//
// - the in-memory desktop backend instead of the display (SIGTERM and SIGINT reach it as stop
//   signals, as the display backend's signal source does it);
// - the foreground window from the fake activity source, switched by a thread of its own every few
//   seconds, so segments close regularly;
// - all worker threads on a clock that runs `--scale` times faster than the system's (from the
//   harness's anchors), so seconds of the agent's timings pass in milliseconds. The timings
//   themselves are the program's; only this test program's clock differs;
// - the loopback API for the browser extension only when `--listener-port` names a port (the
//   program's fixed one is for the real program);
// - with `--descriptor-limits SOFT:HARD`, the limits on open descriptors it starts with (as a
//   program started under such limits; start-up then raises the soft one to the hard one);
// - a journal: each record that enters the outbox is written to the file `--journal` names
//   after its push has done its work (the records' way to disk included), one line per record:
//   "S\t<start>\t<appName>\t<end>" or "A\t<tool>\t<externalId>\t<end>".
//
// The server is the build's default server URL (the fake server's fixed port); the home, the
// configuration and the AI tools' logs are the harness's.
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/assets.h"
#include "app/context.h"
#include "core/data_dir.h"
#include "core/outbox.h"
#include "core/panic.h"
#include "crash/scaled_clock.h"
#include "platform/desktop/single_instance.h"
#include "platform/fakes/capture/fake_activity.h"
#include "platform/fakes/desktop/fake_desktop.h"
#include "shell/plugs.h"
#include "shell/startup.h"

namespace kestrum::crash {
namespace {

namespace pd = platform::desktop;

// The stop signal that arrived (0: none yet).
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void on_stop_signal(int signal) { g_stop_signal.store(signal); }

struct ChildArgs {
  TimeAnchors anchors;
  std::string journal;
  std::uint64_t seed = 1;
  std::uint16_t listener_port = 0;  // 0: no loopback API
  std::string descriptor_limits;    // "SOFT:HARD"; empty: as inherited
};

ChildArgs parse_args(const std::vector<std::string>& args) {
  ChildArgs out;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--anchor-wall-ns") out.anchors.wall_ns = std::stoll(value);
    else if (name == "--anchor-mono-ns") out.anchors.mono_ns = std::stoll(value);
    else if (name == "--scale") out.anchors.scale = std::stoll(value);
    else if (name == "--journal") out.journal = value;
    else if (name == "--seed") out.seed = std::stoull(value);
    else if (name == "--listener-port") out.listener_port = static_cast<std::uint16_t>(std::stoul(value));
    else if (name == "--descriptor-limits") out.descriptor_limits = value;
  }
  return out;
}

// Sets the limits on open descriptors from "SOFT:HARD".
bool set_descriptor_limits(const std::string& limits) {
  const std::size_t colon = limits.find(':');
  if (colon == std::string::npos) return false;
  rlimit limit{};
  limit.rlim_cur = std::stoul(limits.substr(0, colon));
  limit.rlim_max = std::stoul(limits.substr(colon + 1));
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The journal of records that entered the outbox; appended line by line, each line handed to the
// system before the push returns, so a killed process leaves every line it wrote.
class Journal {
 public:
  explicit Journal(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {
    if (!file_) {
      std::cerr << "crash child: cannot open the journal " << path << "\n";
      std::_Exit(3);
    }
  }
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
  }

 private:
  std::mutex mutex_;
  std::FILE* file_;
};

// Wraps the buffers' push hooks (the outbox's way to disk, set by start-up) so that each pushed
// record is journaled once the hook has done its work.
void journal_pushes(const shell::AppState& st, Journal& journal) {
  auto segments_hook = st.segments->after_push;
  st.segments->after_push = [segments_hook, &journal](std::span<const core::Segment> pushed) {
    if (segments_hook) segments_hook(pushed);
    for (const core::Segment& s : pushed) journal.add("S\t" + s.start.text() + "\t" + s.app_name + "\t" + s.end.text());
  };
  auto sessions_hook = st.ai_sessions->after_push;
  st.ai_sessions->after_push = [sessions_hook, &journal](std::span<const core::AiSessionOut> pushed) {
    if (sessions_hook) sessions_hook(pushed);
    for (const core::AiSessionOut& s : pushed) journal.add("A\t" + s.tool + "\t" + s.external_id + "\t" + s.end);
  };
}

// Switches the foreground window between a few applications, every 2 to 14 seconds of the
// child's clock.
[[noreturn]] void drive_windows(platform::FakeActivitySource& activity, const platform::Clock& clock,
                                std::uint64_t seed) {
  static constexpr const char* kApps[] = {"Editor", "Terminal", "Mail", "Chat", "Notes", "Player"};
  std::mt19937_64 random(seed);
  for (std::uint64_t n = 0;; ++n) {
    const char* app = kApps[random() % std::size(kApps)];
    activity.set_app(app, std::string(app) + " window " + std::to_string(n));
    clock.wait_for(std::chrono::seconds(2 + random() % 13));
  }
}

int child_main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const ChildArgs parsed = parse_args(args);
  if (parsed.anchors.scale < 1 || parsed.journal.empty()) {
    std::cerr << "usage: kestrum_agent_crash_child --anchor-wall-ns N --anchor-mono-ns N --scale K --journal PATH "
                 "[--seed N] [--listener-port N] [--descriptor-limits SOFT:HARD]\n";
    return 2;
  }
  if (!parsed.descriptor_limits.empty() && !set_descriptor_limits(parsed.descriptor_limits)) {
    std::cerr << "crash child: cannot set the descriptor limits " << parsed.descriptor_limits << "\n";
    return 2;
  }
  // SIGTERM and SIGINT set a flag that a thread hands to the backend as a stop signal (see
  // below). A handler rather than blocked signals: a library thread started before `main` (the
  // web engine's) would not have them blocked.
  std::signal(SIGTERM, on_stop_signal);
  std::signal(SIGINT, on_stop_signal);
  // From here on a stop signal takes the exit path; the harness sends one only after this line.
  std::cerr << "crash child: ready" << std::endl;

  // Process-wide: threads use them until the process ends.
  auto* clock = new ScaledClock(parsed.anchors);
  new platform::ScopedDefaultClock(*clock);
  auto* journal = new Journal(parsed.journal);
  auto* activity = new platform::FakeActivitySource();
  auto* backend_slot = new std::atomic<pd::FakeBackend*>(nullptr);

  shell::DesktopOptions options;
  options.open_backend = [backend_slot]() -> Result<std::unique_ptr<pd::Backend>> {
    auto backend = std::make_unique<pd::FakeBackend>();
    backend_slot->store(backend.get());
    return std::unique_ptr<pd::Backend>(std::move(backend));
  };
  options.claim_instance = [](const pd::SecondLaunch& self) {
    return pd::claim_agent_instance(core::data_dir(), self);
  };
  options.make_context = [] { return app::generate_context_on_thread(app::EMBEDDED_ASSETS); };
  options.plugs = shell::default_shell_plugs(*clock, parsed.listener_port);
  options.plugs.clock = clock;
  if (parsed.listener_port == 0) {
    options.plugs.start_hook_listener = [](const shell::AppState&, const shell::StartupSlots&) -> Status { return {}; };
  }
  options.plugs.start_capture = [clock, journal, activity, seed = parsed.seed](
                                    const shell::AppState& st,
                                    const shell::StartupSlots& slots) -> Result<std::optional<core::WorkerThread>> {
    // Before the first producer starts: the buffers' hooks are set by start-up by now.
    journal_pushes(st, *journal);
    auto driver = core::spawn_thread([activity, clock, seed] { drive_windows(*activity, *clock, seed); },
                               core::ThreadOptions{"crash_windows", core::WORKER_THREAD_STACK_BYTES});
    if (!driver) return driver.error();
    driver->detach();
    capture::CaptureThreadSources sources;
    sources.clock = clock;
    sources.open_activity = [activity]() -> Result<std::unique_ptr<platform::ActivitySource>> {
      // The thread's own handle on the one fake source the driver switches.
      struct Borrowed final : platform::ActivitySource {
        explicit Borrowed(platform::ActivitySource& s) : s_(s) {}
        Result<platform::ForegroundWindow> foreground_window() override { return s_.foreground_window(); }
        Result<platform::ScreenRect> foreground_rect() override { return s_.foreground_rect(); }
        Result<std::uint64_t> idle_ms() override { return s_.idle_ms(); }
        Result<platform::ScreenPixels> grab_screen_area(platform::ScreenRect a) override {
          return s_.grab_screen_area(a);
        }
        Result<platform::IconPixels> window_icon(std::uint64_t w) override { return s_.window_icon(w); }
        platform::ActivitySource& s_;
      };
      return std::unique_ptr<platform::ActivitySource>(std::make_unique<Borrowed>(*activity));
    };
    Result<core::WorkerThread> t = capture::start_capture_thread(shell::capture_handles(st, slots), capture::ai_collector_starter(*clock),
                                                  st.running.stop_request(), std::move(sources));
    if (!t) return t.error();
    return std::optional<core::WorkerThread>(std::move(*t));
  };

  // SIGTERM and SIGINT end the loop through the exit handling, as on the display.
  auto signals = core::spawn_thread(
      [backend_slot] {
        int name = 0;
        while ((name = g_stop_signal.load()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pd::FakeBackend* backend = nullptr;
        while ((backend = backend_slot->load()) == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        backend->post([backend, name] { backend->raise_signal(name == SIGTERM ? "SIGTERM" : "SIGINT"); });
      },
      core::ThreadOptions{"crash_signals", core::WORKER_THREAD_STACK_BYTES});
  if (!signals) return 2;
  signals->detach();

  shell::desktop_main(args, std::move(options));
}

}  // namespace
}  // namespace kestrum::crash

int main(int argc, char** argv) { return kestrum::crash::child_main(argc, argv); }
