// The processes below one process, read from /proc (Linux), for tests whose program is not their
// own child (a WebDriver session's program is the driver's) or starts processes of its own: a test
// ends them by their ids and waits for their end before it removes their home or display. Each
// process is kept with its start time, so an id the system has given to another process since is
// never taken for it.
#pragma once

#include <chrono>
#include <vector>

namespace kestrum::test {

struct ProcessId {
  int pid = 0;
  int parent = 0;
  unsigned long long start = 0;  // in clock ticks after boot
  bool operator==(const ProcessId&) const = default;
};

// Every running process below `pid` (children, their children …), parents before their children.
std::vector<ProcessId> descendants(int pid);

// Whether `p` still runs: it is there with the same start time and has not ended (a zombie, ended
// but not yet reaped by its parent, does not run).
bool running(const ProcessId& p);

// Waits until none of `processes` runs, at most `limit`; answers whether none does.
bool wait_ended(const std::vector<ProcessId>& processes, std::chrono::milliseconds limit);

// Ends `processes` and waits for their end: SIGTERM to those whose parent is none of them (they end
// the rest, as a program ends the helpers it started), then, after `grace`, SIGKILL to every one
// still running. Answers whether all ended.
bool end_processes(const std::vector<ProcessId>& processes, std::chrono::milliseconds grace);

}  // namespace kestrum::test
