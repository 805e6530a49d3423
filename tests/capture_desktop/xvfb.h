// A private X server for one test program: Xvfb on a free display (it picks the number itself and
// reports it), 1600 x 900 at 24 bits, no TCP; stopped with the object. Helpers run the X tools
// (xdotool, xprop, xmessage) against it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace kestrum::test {

class Xvfb {
 public:
  // Nothing when Xvfb is not installed; a test failure when it is but does not come up in time.
  static std::unique_ptr<Xvfb> start();
  ~Xvfb();

  const std::string& display() const { return display_; }  // ":N"
  EnvChanges env() const { return {{"DISPLAY", display_}}; }

  // Runs an X tool against this display; bounded in time.
  ProgramResult run(const std::string& tool, const std::vector<std::string>& args) const;
  // Starts a program against this display in the background.
  std::unique_ptr<RunningProgram> spawn(const std::string& program, const std::vector<std::string>& args) const;
  // The id of the window whose WM_CLASS instance is `instance`, waiting until it is mapped.
  std::optional<unsigned long> wait_window(const std::string& instance) const;

 private:
  explicit Xvfb(std::unique_ptr<RunningProgram> server, std::string display)
      : server_(std::move(server)), display_(std::move(display)) {}
  std::unique_ptr<RunningProgram> server_;
  std::string display_;
};

}  // namespace kestrum::test
