#include "xvfb.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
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
    std::string arg_display = ":" + std::to_string(n);
    std::vector<std::string> args = {xvfb->string(), arg_display, "-screen", "0", "1600x900x24", "-nolisten", "tcp",
                                     "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      // The server goes when the test process goes, however it ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid < 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(sock) && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(pid, nullptr, WNOHANG) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (std::filesystem::exists(sock)) {
      pid_ = pid;
      display_ = arg_display;
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

ProgramResult Xvfb::client(const std::string& program, const std::vector<std::string>& args) const {
  auto path = find_on_path(program);
  if (!path) return ProgramResult{127, "", program + " not found"};
  return run_program(*path, args, {{"DISPLAY", display_}}, std::chrono::seconds(20));
}

}  // namespace kestrum::test
