// Test helpers of the desktop shell: plugs that record what start-up calls, in order, and an
// application over the in-memory desktop backend with the shell's commands registered.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop_app.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/desktop/fake_desktop.h"
#include "shell/commands.h"
#include "shell/app_state.h"
#include "shell/plugs.h"

namespace kestrum::test {

// What the plugs were asked to do, in order ("start_capture", "track app_opened {...}", ...).
class CallLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Entries that start with `prefix`.
  std::vector<std::string> with_prefix(const std::string& prefix) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Plugs that record every call in `log`. The capture stand-in runs a thread that waits for
// `running` to clear and then pushes its open segment (appName "open"), as the capture loop does.
// Pause and resume change the configuration as the tracking code does, in brief.
shell::ShellPlugs recording_plugs(std::shared_ptr<CallLog> log, const platform::Clock* clock);

core::Segment test_segment(const std::string& start, const std::string& app);
core::AiSessionOut test_session(const std::string& id);

// An application on the fake backend with the shell's commands over `state`.
struct CommandWorld {
  // `adjust` may replace plugs (the real widget, say) before the commands take them.
  explicit CommandWorld(bool test_mode = false, core::Config config = core::default_config(),
                        const std::function<void(shell::ShellPlugs&)>& adjust = {});

  // Sends a command from the widget's page and answers the reply text ({"ok":...} or {"err":...}).
  std::string call(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // The same for an async command, waiting for its answer.
  std::string call_async(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  platform::FakeClock clock;
  shell::ShellPlugs plugs;
  platform::desktop::FakeBackend* backend = nullptr;
  std::unique_ptr<app::DesktopApp> app;
  std::shared_ptr<shell::AppState> state;
};

}  // namespace kestrum::test
