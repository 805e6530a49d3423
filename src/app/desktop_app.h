// The desktop application over a platform backend: the event loop on the main thread with its
// "ready" moment (configured windows created hidden, then the setup hook), calls onto the UI
// thread from any thread, exit and restart, the window registry by label and the window
// operations, the page bridge (commands by name with JSON arguments, the framework commands of the
// access table, events to one window or all), navigation rules and the URL opener.
#pragma once

#include <atomic>
#include <thread>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/context.h"
#include "base/result.h"
#include "platform/desktop/backend.h"

namespace kestrum::app {

// The exit code that asks for a restart: the process executes its executable again after the
// exit handling.
inline constexpr int kRestartExitCode = 2147483647;

struct RunOutcome {
  int exit_code = 0;
  bool restart = false;
};

// The script every page gets at document start: `window.__KESTRUM_IPC__` with `invoke`, `listen`
// and the window's `label`, and the click handler that sends "_blank" web, mail and phone links
// to the system's opener.
std::string bridge_script(const std::string& label);

// The script that hands one event to a page; the event is JSON text inside a string literal.
std::string event_script(const std::string& event, const nlohmann::json& payload);

// Whether "plugin:shell|open" may open `target`: a mailto, tel, http or https address.
bool shell_open_allowed(const std::string& target);

class DesktopApp {
 public:
  DesktopApp(std::unique_ptr<platform::desktop::Backend> backend, AppContext context,
             std::size_t async_workers = 4);
  // Lets the worker threads go; in a program the application lives until the process ends.
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  const AppContext& context() const { return context_; }
  // The program's own commands; fill before `run`.
  CommandRegistry& commands() { return commands_; }
  const CommandRegistry& commands() const { return commands_; }
  // The framework commands built here; a page reaches those the access table grants.
  const CommandRegistry& framework_commands() const { return framework_; }
  // What a page of "main" or "mini" can call, for the frontend's tests: {"commands": [{"name",
  // "args", "async"}, ...], "granted": [...]}, both in name order. The commands are the program's
  // own and the framework commands both built and granted; "granted" is the whole access table.
  nlohmann::ordered_json command_table() const;
  platform::desktop::Backend& backend() { return *backend_; }

  // ---- hooks, set before `run` ----
  // Runs on the UI thread once the configured windows exist; an error ends the program by a panic
  // carrying its text.
  void on_setup(std::function<Status(DesktopApp&)> hook) { setup_ = std::move(hook); }
  // Window events on the UI thread; returning true keeps a window whose close was requested.
  void on_window_event(std::function<bool(DesktopApp&, const std::string&, const platform::desktop::WindowEvent&)> hook) {
    window_event_ = std::move(hook);
  }
  // The exit handling: on the main thread after the loop ended, with the exit code.
  void on_exit(std::function<void(DesktopApp&, int)> hook) { exit_ = std::move(hook); }
  void on_tray_item(std::function<void(DesktopApp&, const std::string&)> hook) { tray_item_ = std::move(hook); }
  void on_tray_activate(std::function<void(DesktopApp&)> hook) { tray_activate_ = std::move(hook); }
  // Whether the session shows tray icons, reported after the tray is created and on every change.
  void on_tray_host(std::function<void(DesktopApp&, bool present)> hook) { tray_host_ = std::move(hook); }
  // The screen began or ceased to show windows' transparency (UI thread).
  void on_compositing(std::function<void(DesktopApp&, bool composited)> hook) { compositing_ = std::move(hook); }

  // Runs the loop on the main thread until `exit`; the configured windows are created hidden at
  // the ready moment, then the setup hook runs. A stop signal ends the loop with code 0.
  RunOutcome run();

  // ---- any thread ----
  bool post(std::function<void()> task);
  // Runs `fn` on the UI thread and answers its result; at once when called there. Fails fast
  // with "the event loop has ended" once the loop is over.
  template <class F>
  auto post_and_wait(F fn) -> Result<std::invoke_result_t<F>>;
  void exit(int code);
  void restart() { exit(kRestartExitCode); }
  bool loop_ended() const;

  // ---- windows (any thread; carried out on the UI thread) ----
  Status create_window(const platform::desktop::WindowSettings& settings);
  bool has_window(const std::string& label);
  std::vector<std::string> window_labels();
  Status show(const std::string& label);
  Status hide(const std::string& label);
  Status unminimize(const std::string& label);
  Status set_focus(const std::string& label);
  Status close(const std::string& label);
  Result<bool> is_visible(const std::string& label);
  Result<platform::desktop::PhysicalPosition> outer_position(const std::string& label);
  Result<platform::desktop::PhysicalSize> outer_size(const std::string& label);
  Result<platform::desktop::LogicalSize> logical_size(const std::string& label);
  Status set_position(const std::string& label, platform::desktop::PhysicalPosition position);
  Status set_size(const std::string& label, platform::desktop::LogicalSize size);
  Result<double> scale_factor(const std::string& label);
  Status set_always_on_top(const std::string& label, bool on);
  // What the window draws, in logical pixels of its inside (see Backend::set_window_shape).
  Status set_window_shape(const std::string& label, const std::vector<platform::desktop::Rect>& shape);
  // Whether the screen shows windows' transparency (a compositing manager runs).
  Result<bool> is_composited();
  Result<std::vector<platform::desktop::Monitor>> available_monitors();
  Result<std::optional<platform::desktop::Monitor>> current_monitor(const std::string& label);

  // ---- tray (any thread; carried out on the UI thread) ----
  Status tray_create(const platform::desktop::TraySpec& spec);
  Status tray_set_title(const std::string& title);
  Status tray_set_item_text(const std::string& item_id, const std::string& text);
  Status tray_insert_item(std::size_t index, const platform::desktop::TrayItem& item);

  // ---- events to pages ----
  Status emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);
  Status emit(const std::string& event, const nlohmann::json& payload);

  // Opens a web, mail or phone address with the system's default handler, never through a shell.
  Status open_url(const std::string& uri);

  // One message from a page (UI thread): the backend hands every bridge message here.
  void handle_page_message(platform::desktop::PageMessage message, platform::desktop::PageReply reply);
  // Serves a request of the own origin from the embedded assets.
  platform::desktop::AssetResponse serve(const std::string& path) const;

 private:
  struct Waiter;
  void install_backend_hooks();
  void register_framework_commands();
  void run_async(const CommandCall& call, const CommandEntry& entry, platform::desktop::PageReply reply);
  void handle_outside_navigation(const std::string& label, const std::string& uri,
                                 platform::desktop::NavigationKind kind);
  Status on_ui(std::function<Status()> fn);
  void end_loop_waits();
  // Runs the exit hook, once, whoever comes first: the loop's end, or the display's loss on
  // whatever thread found out. A second caller waits for the process to end.
  void run_exit_handling_once(int code, std::string_view why);

  std::unique_ptr<platform::desktop::Backend> backend_;
  AppContext context_;
  CommandRegistry commands_;
  CommandRegistry framework_;
  std::function<Status(DesktopApp&)> setup_;
  std::function<bool(DesktopApp&, const std::string&, const platform::desktop::WindowEvent&)> window_event_;
  std::function<void(DesktopApp&, int)> exit_;
  std::function<void(DesktopApp&, const std::string&)> tray_item_;
  std::function<void(DesktopApp&)> tray_activate_;
  std::function<void(DesktopApp&, bool)> tray_host_;
  std::function<void(DesktopApp&, bool)> compositing_;

  // UI thread only: windows by label, and the events each window listens to (id -> name).
  std::set<std::string> windows_;
  std::map<std::string, std::map<std::int64_t, std::string>> listeners_;

  mutable std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  bool ended_ = false;
  std::atomic<bool> exit_started_{false};
  std::atomic<std::thread::id> exit_thread_{};  // the thread running the exit handling

  // The async commands' workers, started on first use. Shared with the worker threads, which
  // end once `stop` is set and the queue is empty.
  struct Pool {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool started = false;
    bool stop = false;
  };
  std::size_t worker_count_;
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();
};

template <class F>
auto DesktopApp::post_and_wait(F fn) -> Result<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  if (backend_->on_ui_thread()) {
    if constexpr (std::is_void_v<T>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  struct Slot {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    bool done = false;
  };
  auto slot = std::make_shared<Slot>();
  bool queued = post([this, slot, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<T>) {
      fn();
    } else {
      slot->value.emplace(fn());
    }
    std::lock_guard lock(wait_mutex_);
    slot->done = true;
    wait_cv_.notify_all();
  });
  if (!queued) return make_error("the event loop has ended");
  std::unique_lock lock(wait_mutex_);
  wait_cv_.wait(lock, [&] { return slot->done || ended_; });
  if (!slot->done) return make_error("the event loop has ended");
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*slot->value);
  }
}

}  // namespace kestrum::app

#include "platform/desktop/single_instance.h"

namespace kestrum::app {

// Hands every later launch to `on_launch` on the UI thread of `app`, from a listener thread of
// its own that holds `guard` for the life of the process.
Status listen_for_second_launch(std::shared_ptr<platform::desktop::InstanceGuard> guard, DesktopApp& app,
                                std::function<void(DesktopApp&, platform::desktop::SecondLaunch)> on_launch);

}  // namespace kestrum::app
