#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

namespace kestrum::test {
namespace {

using namespace std::chrono_literals;

// What the server wrote to `fd` (its standard error), for a failure message.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Stops `pid`: SIGTERM (the server removes its lock file and socket), SIGKILL after five seconds.
void stop(int pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start(int width, int height) {
  const auto xvfb = find_on_path("Xvfb");
  if (!xvfb) return nullptr;

  // -displayfd: the server takes the first free display (it claims the lock file atomically) and
  // writes its number to the pipe once it accepts connections. Its own output goes to an unlinked
  // temporary file, read only when it fails.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    [] { FAIL() << "Xvfb: no pipe"; }();
    return nullptr;
  }
  std::string log_name = (std::filesystem::temp_directory_path() / "kestrum-xvfb-XXXXXX").string();
  const int log = ::mkostemp(log_name.data(), O_CLOEXEC);
  if (log >= 0) ::unlink(log_name.c_str());
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  std::vector<std::string> args = {xvfb->string(), "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                   std::to_string(width) + "x" + std::to_string(height) + "x24",
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls here: the test process may have threads.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::fcntl(ready[1], F_SETFD, 0);
    if (null_in >= 0) ::dup2(null_in, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  if (null_in >= 0) ::close(null_in);

  std::string number;
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (pid > 0 && !done && std::chrono::steady_clock::now() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(ready[0], &c, 1);
    if (n <= 0) break;  // the server ended without a display
    if (c == '\n') done = !number.empty();
    else number += c;
  }
  ::close(ready[0]);
  const std::string output = log >= 0 ? read_all(log) : "";
  if (log >= 0) ::close(log);
  if (!done || number.find_first_not_of("0123456789") != std::string::npos) {
    if (pid > 0) stop(pid);
    [&] { FAIL() << "Xvfb did not report a display within 15 s: " << output; }();
    return nullptr;
  }
  return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number, width, height));
}

Xvfb::~Xvfb() {
  if (window_manager_) {
    window_manager_->terminate();
    (void)window_manager_->wait(std::chrono::seconds(5));
    window_manager_.reset();
  }
  if (!window_manager_home_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(window_manager_home_, ec);
  }
  stop(pid_);
}

bool Xvfb::start_window_manager() {
  const auto openbox = find_on_path("openbox");
  if (!openbox) return false;
  if (window_manager_) return true;
  // Its own home: openbox writes its log below ~/.cache.
  std::string home = (std::filesystem::temp_directory_path() / "kestrum-wm-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) {
    [] { FAIL() << "openbox: no home folder"; }();
    return false;
  }
  window_manager_home_ = home;
  window_manager_ = std::make_unique<RunningProgram>(
      *openbox, std::vector<std::string>{"--sm-disable"},
      EnvChanges{{"DISPLAY", display_},
                 {"HOME", home},
                 {"XDG_CONFIG_HOME", std::nullopt},
                 {"XDG_CACHE_HOME", std::nullopt},
                 {"XDG_DATA_HOME", std::nullopt}});
  // Managing: the check window on the root window carries the manager's name.
  const bool managing = wait_for(
      [&] {
        std::smatch m;
        const std::string check = run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).out;
        if (!std::regex_search(check, m, std::regex(R"(window id # (0x[0-9a-fA-F]+))"))) return false;
        return run("xprop", {"-id", m[1].str(), "_NET_WM_NAME"}).out.find("\"Openbox\"") != std::string::npos;
      },
      15s);
  if (!managing) {
    const std::string err = window_manager_->err_so_far();
    [&] { FAIL() << "openbox did not manage the display within 15 s: " << err; }();
    return false;
  }
  return true;
}

ProgramResult Xvfb::run(const std::string& tool, const std::vector<std::string>& args) const {
  const auto path = find_on_path(tool);
  if (!path) return ProgramResult{127, "", tool + " is not installed"};
  return run_program(*path, args, env(), 20s);
}

std::unique_ptr<RunningProgram> Xvfb::spawn(const std::string& program, const std::vector<std::string>& args) const {
  return std::make_unique<RunningProgram>(find_on_path(program).value_or(program), args, env());
}

std::optional<unsigned long> Xvfb::wait_window(const std::string& instance) const {
  std::optional<unsigned long> id;
  (void)wait_for(
      [&] {
        const auto lines = split_lines(run("xdotool", {"search", "--onlyvisible", "--classname", instance}).out);
        if (!lines.empty()) id = std::stoul(lines.front());
        return id.has_value();
      },
      10s);
  return id;
}

}  // namespace kestrum::test
