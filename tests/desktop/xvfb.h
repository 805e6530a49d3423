// A private X server for a test: Xvfb on a display number of its own, stopped with the object and
// also when the test process dies first (a timeout's kill), so no server outlives its test.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace kestrum::test {

// The program's full path when it is on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

class Xvfb {
 public:
  // Starts a 1600 x 900 screen; `display()` is empty when no server could be started.
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  // Runs an X client (xprop, xwininfo, xdotool) against this display.
  ProgramResult client(const std::string& program, const std::vector<std::string>& args) const;

 private:
  int pid_ = -1;
  std::string display_;
};

}  // namespace kestrum::test
