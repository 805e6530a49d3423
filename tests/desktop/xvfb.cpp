#include "xvfb.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace kestrum::test {

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

Xvfb::Xvfb() {
  auto xvfb = find_on_path("Xvfb");
  if (!xvfb) return;
  // Display numbers spread by process so that tests running side by side do not meet.
  int base = 200 + static_cast<int>(::getpid() % 3000);
  for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
    int n = base + attempt * 7;
    std::filesystem::path sock = "/tmp/.X11-unix/X" + std::to_string(n);
    std::filesystem::path lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (std::filesystem::exists(sock) || std::filesystem::exists(lock)) continue;
    auto server = std::make_unique<RunningProgram>(
        *xvfb, std::vector<std::string>{":" + std::to_string(n), "-screen", "0", "1600x900x24", "-nolisten", "tcp",
                                        "-noreset"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(sock) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (std::filesystem::exists(sock)) {
      server_ = std::move(server);
      display_ = ":" + std::to_string(n);
    } else {
      server->terminate();
      (void)server->wait(std::chrono::seconds(5));
    }
  }
}

Xvfb::~Xvfb() {
  if (server_) {
    server_->terminate();
    (void)server_->wait(std::chrono::seconds(10));
  }
}

ProgramResult Xvfb::client(const std::string& program, const std::vector<std::string>& args) const {
  auto path = find_on_path(program);
  if (!path) return ProgramResult{127, "", program + " not found"};
  return run_program(*path, args, {{"DISPLAY", display_}}, std::chrono::seconds(20));
}

}  // namespace kestrum::test
