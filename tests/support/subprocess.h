// Runs a program as a child process and collects its exit code and output, for tests that drive
// a real executable the way a user or a service manager does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrum::test {

struct ProgramResult {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended the child
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
};

// Environment changes for the child: a value sets the variable, nullopt removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs `program` with `args` (argv[1] onwards) in the current environment changed by `env`, with
// standard input from /dev/null, and waits for it. A child still running after `timeout` is killed
// (and reported with exit code 128 + 9).
ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                          const EnvChanges& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A program started in the background with its output captured, for tests that stop it the way
// a service manager does (SIGTERM) or watch it while it runs. A child still running when the
// object goes is killed.
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const EnvChanges& env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The child's process id.
  int pid() const { return pid_; }
  // Asks the child to stop (SIGTERM), as `systemctl stop` does.
  void terminate();
  // Ends the child at once (SIGKILL): no handler, no exit path runs.
  void kill_now();
  // What the child has written to standard error so far.
  std::string err_so_far() const;
  // Waits for the child's end (killing it after `timeout`, then exit code 128 + 9) and collects
  // its output.
  ProgramResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  struct Capture;
  std::unique_ptr<Capture> out_, err_;
  int pid_ = -1;
  bool reaped_ = false;
};

// The program's full path when it is an executable on PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// The lines of `text` without their newlines ("a\nb\n" gives {"a", "b"}).
std::vector<std::string> split_lines(const std::string& text);

// Asks `ready` every 50 ms until it holds or `limit` has passed; answers its last word.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit);

}  // namespace kestrum::test
