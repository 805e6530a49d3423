#include "support/process_tree.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace kestrum::test {
namespace {

struct Stat {
  ProcessId id;
  char state = '?';
};

// /proc/<pid>/stat: "pid (name) state parent … start" (the name may hold spaces and parentheses;
// the start time is the 22nd field).
std::optional<Stat> read_stat(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  Stat s;
  s.id.pid = pid;
  rest >> s.state >> s.id.parent;
  std::string skip;
  for (int field = 5; field < 22 && rest >> skip; ++field) {
  }
  if (!(rest >> s.id.start)) return std::nullopt;
  return s;
}

}  // namespace

std::vector<ProcessId> descendants(int pid) {
  std::multimap<int, ProcessId> by_parent;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto s = read_stat(std::stoi(name));
    if (s && s->state != 'Z') by_parent.emplace(s->id.parent, s->id);
  }
  std::vector<ProcessId> out;
  std::vector<int> parents = {pid};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    const auto [from, to] = by_parent.equal_range(parents[i]);
    for (auto it = from; it != to; ++it) {
      out.push_back(it->second);
      parents.push_back(it->second.pid);
    }
  }
  return out;
}

bool running(const ProcessId& p) {
  const auto s = read_stat(p.pid);
  return s && s->id.start == p.start && s->state != 'Z';
}

bool wait_ended(const std::vector<ProcessId>& processes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::none_of(processes.begin(), processes.end(), running)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool end_processes(const std::vector<ProcessId>& processes, std::chrono::milliseconds grace) {
  for (const ProcessId& p : processes) {
    const bool root = std::none_of(processes.begin(), processes.end(), [&](const ProcessId& q) { return q.pid == p.parent; });
    if (root && running(p)) ::kill(p.pid, SIGTERM);
  }
  if (wait_ended(processes, grace)) return true;
  for (const ProcessId& p : processes) {
    if (running(p)) ::kill(p.pid, SIGKILL);
  }
  return wait_ended(processes, std::chrono::seconds(5));
}

}  // namespace kestrum::test
