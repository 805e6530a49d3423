// What the tests of the real desktop program share: a fixture with a private Xvfb, a runtime
// folder and the environment for the program, X-client helpers, and a small WebDriver client that
// starts WebKitWebDriver and a session on a program built with the automation switch.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.h"
#include "support/process_tree.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace kestrum::test {

class DisplayFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // DISPLAY, the runtime folder, no XDG folders (HOME is the temporary home), no accessibility bus.
  EnvChanges env() const;

  // The X window ids (decimal text) of visible windows whose name matches `name` exactly.
  std::vector<std::string> windows_named(const std::string& name,
                                         std::chrono::milliseconds wait = std::chrono::seconds(30));
  std::string xprop(const std::string& id, const std::string& property);
  std::string xwininfo(const std::string& id);

  TempHome home_;
  std::filesystem::path runtime_;
  std::unique_ptr<Xvfb> xvfb_;
};

class WebDriver {
 public:
  explicit WebDriver(int port);

  nlohmann::json send(const std::string& method, const std::string& path,
                      const nlohmann::json& body = nullptr);
  bool ready();
  // Runs `text` in the session's current page and answers its value.
  nlohmann::json script(const std::string& session, const std::string& text,
                        const nlohmann::json& args = nlohmann::json::array());
  // Runs `text` as an async script (its last argument is the callback) and answers its value.
  nlohmann::json async_script(const std::string& session, const std::string& text);
  // Polls `text` until it answers true, for at most `wait`.
  bool wait_for(const std::string& session, const std::string& text,
                std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Clicks the first element matching the CSS `selector` as a user would; false when there is none.
  bool click(const std::string& session, const std::string& selector);

 private:
  std::string base_;
  std::shared_ptr<platform::HttpTransport> http_;
};

// WebKitWebDriver on a port of its own, with a session on `program --automation [args]` (the
// program inherits `env` from the driver, whose child it is). `session` is empty when no session
// could be started; `error` then tells why. With the object the session is deleted, the program
// ended (and waited for, with the processes it started) and the driver stopped.
class DriverSession {
 public:
  DriverSession(const std::filesystem::path& program, const EnvChanges& env,
                const std::vector<std::string>& args = {});
  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  // WebKitWebDriver's path when it is installed.
  static std::optional<std::filesystem::path> driver_path();

  WebDriver& wd() { return *wd_; }
  const std::string& session() const { return session_; }
  const std::string& error() const { return error_; }
  int driver_pid() const { return driver_ ? driver_->pid() : -1; }

 private:
  std::unique_ptr<RunningProgram> driver_;
  std::vector<ProcessId> program_;  // the program and what it started, as the session began
  std::unique_ptr<WebDriver> wd_;
  std::string session_;
  std::string error_;
};

}  // namespace kestrum::test
