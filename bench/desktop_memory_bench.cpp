// Resident memory of the desktop program at rest with both windows created, the main process next
// to WebKit's processes (budget: main process under 60 MB). Starts its own Xvfb, runs the desktop
// program's automation build (`kestrum_agent_ui_automation --test-mode`, the shipped code with the
// built frontend) under WebKitWebDriver, opens the main window through the widget's page, waits
// until both windows show and the pages settled, then reads /proc. A timed harness, run by hand:
// ./build/bench/desktop_memory_bench
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/webdriver.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;

std::map<std::string, long> status_kb(int pid, const char* file, const std::vector<std::string>& keys) {
  std::map<std::string, long> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    for (const std::string& k : keys) {
      if (line.rfind(k + ":", 0) == 0) out[k] = std::stol(line.substr(k.size() + 1));
    }
  }
  return out;
}

std::vector<std::pair<int, std::string>> children(int parent) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.emplace_back(std::stoi(name), stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
  }
  return out;
}

void report(const char* what, int pid) {
  auto s = status_kb(pid, "status", {"VmRSS", "RssAnon", "RssFile", "RssShmem"});
  auto p = status_kb(pid, "smaps_rollup", {"Pss"});
  std::printf("%-24s pid %-7d RSS %7.1f MB  (anonymous %6.1f, files %6.1f, shared memory %5.1f)  PSS %7.1f MB\n", what,
              pid, s["VmRSS"] / 1024.0, s["RssAnon"] / 1024.0, s["RssFile"] / 1024.0, s["RssShmem"] / 1024.0,
              p["Pss"] / 1024.0);
}

}  // namespace

int main() {
  kestrum::test::TempHome home;
  auto xvfb = kestrum::test::Xvfb::start();
  if (!xvfb) {
    std::fprintf(stderr, "desktop_memory_bench: Xvfb could not be started\n");
    return 1;
  }
  std::filesystem::path runtime = home.path() / "run";
  std::filesystem::create_directories(runtime);
  // The main window exists only once the frontend asks for it: a WebDriver session on the program
  // built with the automation switch asks, through the widget's page.
  kestrum::test::DriverSession ds(KESTRUM_AGENT_UI_AUTOMATION_PATH,
                                  {{"DISPLAY", xvfb->display()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"NO_AT_BRIDGE", "1"}},
                                  {"--test-mode"});
  if (ds.session().empty()) {
    std::fprintf(stderr, "desktop_memory_bench: no WebDriver session: %s\n", ds.error().c_str());
    return 1;
  }
  (void)ds.wd().async_script(ds.session(),
                             "const done = arguments[arguments.length - 1];"
                             "window.__KESTRUM_IPC__.invoke('show_main_window').then(done, done);");
  auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto mini = xvfb->run("xdotool", {"search", "--onlyvisible", "--name", "^Kestrum widget$"});
    auto main = xvfb->run("xdotool", {"search", "--onlyvisible", "--name", "^Kestrum$"});
    if (!mini.out.empty() && !main.out.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "desktop_memory_bench: the windows did not appear\n");
      return 1;
    }
    std::this_thread::sleep_for(100ms);
  }
  int agent = -1;
  for (const auto& [pid, name] : children(ds.driver_pid())) {
    if (name.rfind("kestrum_agent", 0) == 0) agent = pid;
  }
  if (agent < 0) {
    std::fprintf(stderr, "desktop_memory_bench: the program's process was not found\n");
    return 1;
  }
  std::this_thread::sleep_for(8s);  // pages loaded, nothing left to do: at rest
  std::printf("kestrum_agent (automation build) at rest, windows \"mini\" and \"main\" created and shown (Xvfb %s)\n",
              xvfb->display().c_str());
  report("main process", agent);
  for (const auto& [pid, name] : children(agent)) report(name.c_str(), pid);
  long main_kb = status_kb(agent, "status", {"VmRSS"})["VmRSS"];
  std::printf("budget: main process under 60 MB resident: %s (%.1f MB)\n", main_kb < 60 * 1024 ? "met" : "NOT met",
              main_kb / 1024.0);
  return 0;
}
