#include "support/subprocess.h"

#ifndef _WIN32  // Windows: subprocess_windows.cpp
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.h"

extern char** environ;

namespace kestrum::test {
namespace {

// A temporary file for one output stream of the child.
struct CaptureFile {
  std::string path;
  int fd = -1;
  CaptureFile() {
    std::string templ = (std::filesystem::temp_directory_path() / "kestrum-out-XXXXXX").string();
    fd = ::mkstemp(templ.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path = templ;
  }
  ~CaptureFile() {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
  }
};

std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

struct RunningProgram::Capture : CaptureFile {};

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const EnvChanges& env)
    : out_(std::make_unique<Capture>()), err_(std::make_unique<Capture>()) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_->fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_->fd, 2);

  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(env);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  pid_ = pid;
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void RunningProgram::terminate() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
}

void RunningProgram::kill_now() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

std::string RunningProgram::err_so_far() const { return read_file(err_->path); }

ProgramResult RunningProgram::wait(std::chrono::milliseconds timeout) {
  ProgramResult result;
  if (reaped_) throw std::runtime_error("the program was waited for already");
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reaped_ = true;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  result.out = read_file(out_->path);
  result.err = read_file(err_->path);
  return result;
}

}  // namespace kestrum::test
#endif

#include <cstdlib>
#include <sstream>
#include <thread>

namespace kestrum::test {

ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const EnvChanges& env, std::chrono::milliseconds timeout) {
  RunningProgram child(program, args, env);
  return child.wait(timeout);
}

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
#ifdef _WIN32
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ';')) {
    for (const std::string& file : {name, name + ".exe"}) {
      const std::filesystem::path p = std::filesystem::path(dir) / file;
      std::error_code ec;
      if (!dir.empty() && std::filesystem::is_regular_file(p, ec)) return p;
    }
  }
#else
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path p = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
  }
#endif
  return std::nullopt;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

}  // namespace kestrum::test
