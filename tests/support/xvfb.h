// A private X server for a test program: Xvfb on a display number the server picks itself among
// the free ones (so test programs running side by side never meet), a screen of the size asked for,
// no TCP. `start` answers once the server accepts connections; the server stops with the object,
// and also when the thread that started it ends first (a timeout's kill), so none outlives its test.
// Helpers run X tools (xdotool, xprop, xwininfo, xmessage) against it, and a test that needs a
// window manager starts openbox on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace kestrum::test {

class Xvfb {
 public:
  // Why a test skips when `start` answers nothing without a failure.
  static constexpr const char* kNotInstalled = "Xvfb is not installed (scripts/install-deps installs it)";

  // Nothing when Xvfb is not installed; nothing and a fatal test failure when it is but does not
  // come up in time (a fixture's test body then does not run). Callers skip on nothing:
  // `if (!x) GTEST_SKIP() << Xvfb::kNotInstalled;` (a test with a failure stays failed).
  static std::unique_ptr<Xvfb> start(int width = 1600, int height = 900);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }  // ":N"
  int width() const { return width_; }
  int height() const { return height_; }
  EnvChanges env() const { return {{"DISPLAY", display_}}; }

  // Runs an X tool against this display; bounded in time (exit code 127 when it is not installed).
  ProgramResult run(const std::string& tool, const std::vector<std::string>& args) const;
  // Starts a program against this display in the background.
  std::unique_ptr<RunningProgram> spawn(const std::string& program, const std::vector<std::string>& args) const;
  // The id of the visible window whose WM_CLASS instance is `instance`, waiting until it is mapped.
  std::optional<unsigned long> wait_window(const std::string& instance) const;

  // Starts a real window manager (openbox, with a home of its own) on this display and answers
  // once it manages windows: the root window's _NET_SUPPORTING_WM_CHECK names its check window,
  // which carries its name. False when openbox is not installed (callers skip with
  // kNoWindowManager); false and a fatal test failure when it does not come up in time. It stops
  // before the server.
  static constexpr const char* kNoWindowManager = "openbox is not installed (scripts/install-deps installs it)";
  bool start_window_manager();

 private:
  Xvfb(int pid, std::string display, int width, int height)
      : pid_(pid), display_(std::move(display)), width_(width), height_(height) {}
  int pid_;
  std::string display_;
  int width_, height_;
  std::unique_ptr<RunningProgram> window_manager_;
  std::string window_manager_home_;
};

}  // namespace kestrum::test
