// CPU of the desktop program at rest, a minute each with the widget as the dot, the pill and the
// panel, tracking on (budget for the dot: at most 1 s of CPU per minute for all of the agent's
// processes and the X server together), next to a minimal GTK+WebKit window in the same run.
//
// Starts its own Xvfb (1600 x 900) and the fake device-API server on the bench's own port, writes a
// paired configuration with tracking on into a temporary home and runs the shipped desktop program
// built with that server URL (`kestrum_agent_idle_bench`). The mode changes as a user makes them:
// xdotool clicks the dot (pill), then the pill's face (panel), and the pointer rests on the widget
// so that the pill does not collapse. CPU is user + system time from /proc of the program, each of
// its descendants (WebKit's web and network processes) and the X server. Then the same minute for
// `desktop_idle_floor` (a 64 x 64 GTK window with a WebKit view showing a still circle). A timed
// harness, not a test, run by hand: ./build/bench/desktop_idle_bench
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using kestrum::test::ProgramResult;
using kestrum::test::Xvfb;

constexpr auto kSettle = 10s;   // after a mode change: the page answered, first polls done
constexpr auto kMeasure = 60s;  // one measured minute per case

struct ProcInfo {
  int ppid = 0;
  std::string name;
  double cpu_s = 0;  // user + system
};

std::optional<ProcInfo> proc_info(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcInfo p;
  p.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  if (f.size() < 13) return std::nullopt;  // fields 3.. of stat: state, ppid, ..., utime (14), stime (15)
  p.ppid = std::stoi(f[1]);
  p.cpu_s = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return p;
}

std::map<int, ProcInfo> all_processes() {
  std::map<int, ProcInfo> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = proc_info(std::stoi(name))) out.emplace(std::stoi(name), *p);
  }
  return out;
}

// The process `root` and every descendant, with their CPU so far.
std::map<int, ProcInfo> tree(int root) {
  std::map<int, ProcInfo> all = all_processes(), out;
  if (!all.contains(root)) return out;
  out.emplace(root, all[root]);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, p] : all) {
      if (!out.contains(pid) && out.contains(p.ppid)) grew = out.emplace(pid, p).second;
    }
  }
  return out;
}

// Busy and total jiffies of all CPUs of the machine.
std::pair<double, double> machine_jiffies() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  in >> cpu;
  double v, total = 0, idle = 0;
  for (int i = 0; i < 8 && in >> v; ++i) {
    total += v;
    if (i == 3 || i == 4) idle += v;  // idle, iowait
  }
  return {total - idle, total};
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

struct Figures {
  double main = 0, web = 0, network = 0, other = 0, x = 0;
  double total() const { return main + web + network + other + x; }
  std::string load_before, load_after;
  double machine_busy = 0;  // share of all CPUs busy during the minute
};

// CPU per minute of the program `root` (by the role of each process) and of the X server; `user`,
// when given, runs every 20 s of the minute (a user at work).
Figures measure(int root, int xserver, const std::function<void()>& user = {}) {
  Figures f;
  f.load_before = load_average();
  const auto before = tree(root);
  const auto x_before = proc_info(xserver);
  const auto m_before = machine_jiffies();
  const auto start = std::chrono::steady_clock::now();
  for (auto at = start; at < start + kMeasure; at += 20s) {
    if (user) user();
    std::this_thread::sleep_until(std::min(at + 20s, start + kMeasure));
  }
  const auto after = tree(root);
  const auto x_after = proc_info(xserver);
  const auto m_after = machine_jiffies();
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60.0;
  for (const auto& [pid, p] : after) {
    auto was = before.find(pid);
    const double used = (p.cpu_s - (was == before.end() ? 0.0 : was->second.cpu_s)) / minutes;
    if (pid == root) f.main += used;
    else if (p.name.find("WebKitWeb") == 0) f.web += used;
    else if (p.name.find("WebKitNet") == 0) f.network += used;
    else f.other += used;
  }
  if (x_before && x_after) f.x = (x_after->cpu_s - x_before->cpu_s) / minutes;
  f.load_after = load_average();
  f.machine_busy = (m_after.first - m_before.first) / (m_after.second - m_before.second);
  return f;
}

void print(const char* what, const Figures& f) {
  std::printf("%-26s %6.2f %6.2f %8.2f %6.2f %9.2f %7.2f   load %s -> %s, machine %3.0f %% busy\n", what, f.main, f.web,
              f.network, f.other, f.x, f.total(), f.load_before.c_str(), f.load_after.c_str(), 100 * f.machine_busy);
  std::fflush(stdout);
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  return kestrum::test::wait_for(ready, limit);
}

std::optional<std::string> window_named(const Xvfb& x, const std::string& name) {
  std::optional<std::string> id;
  wait_until(
      [&] {
        auto ids = kestrum::test::split_lines(x.run("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"}).out);
        if (!ids.empty()) id = ids.front();
        return id.has_value();
      },
      60s);
  return id;
}

std::pair<int, int> size_of(const Xvfb& x, const std::string& id) {
  const std::string out = x.run("xdotool", {"getwindowgeometry", id}).out;
  const std::size_t at = out.find("Geometry: ");
  int w = -1, h = -1;
  if (at != std::string::npos) std::sscanf(out.c_str() + at, "Geometry: %dx%d", &w, &h);
  return {w, h};
}

bool await_width(const Xvfb& x, const std::string& id, int width) {
  return wait_until([&] { return size_of(x, id).first == width; }, 15s);
}

// Moves the pointer onto the window once the page has drawn its new mode there (the shell sizes
// the window before the page draws), so that the page sees the pointer enter.
void rest_pointer(const Xvfb& x, const std::string& id, int px, int py) {
  std::this_thread::sleep_for(2s);
  x.run("xdotool", {"mousemove", "--window", id, std::to_string(px - 1), std::to_string(py - 1)});
  x.run("xdotool", {"mousemove", "--window", id, std::to_string(px), std::to_string(py)});
}

int child_named(int parent, const std::string& name) {
  for (const auto& [pid, p] : all_processes()) {
    if (p.ppid == parent && p.name == name) return pid;
  }
  return -1;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "desktop_idle_bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  kestrum::test::TempHome home;
  kestrum::test::FakeServer server(KESTRUM_IDLE_BENCH_PORT);
  using kestrum::test::Reply;
  server.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
  server.route("POST", "/api/ingest", Reply::json(200, "{}"));
  server.route("POST", "/api/telemetry", Reply::json(200, "{}"));
  server.route("POST", "/api/uploads/screenshot", Reply::json(200, "{}"));
  server.route("GET", "/api/devices/projects", Reply::json(200, R"({"projects":[]})"));
  server.route("GET", "/api/desktop/session",
               Reply::json(200, R"({"name":"Deep work","grade":"deep_work","trackedSec":2400,)"
                                R"("split":{"productive":2160,"unproductive":240},"focusScore":84,"averageFocusScore":79,"current":null,"recent":[]})"));
  home.write(".config/kestrum/config.json",
             R"({"server_url":")" + server.url() +
                 R"(","device_token":"tok-idle-bench","tracking":true,"screenshots":true,"ocr":true,)"
                 R"("privacy_v2":true,"listener_key":"klk_idle_bench","extension_prompted":true})");

  auto xvfb = Xvfb::start(1600, 900);
  if (!xvfb) return fail("Xvfb could not be started");
  const int xserver = child_named(::getpid(), "Xvfb");
  const std::filesystem::path runtime = home.path() / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const kestrum::test::EnvChanges env = {{"DISPLAY", xvfb->display()},
                                         {"XDG_RUNTIME_DIR", runtime.string()},
                                         {"XDG_CONFIG_HOME", std::nullopt},
                                         {"XDG_DATA_HOME", std::nullopt},
                                         {"NO_AT_BRIDGE", "1"},
                                         {"GDK_BACKEND", std::nullopt}};

  // The application in front: a window named as the active one, as a window manager does, so that
  // the capture loop sees an application and the session becomes active on input.
  const auto xmessage = kestrum::test::find_on_path("xmessage");
  if (!xmessage) return fail("xmessage is not installed (x11-utils)");
  kestrum::test::RunningProgram front(*xmessage, {"-geometry", "+100+100", "an application in front"}, env);
  auto front_id = window_named(*xvfb, "xmessage");
  if (!front_id) return fail("xmessage did not show a window");
  xvfb->run("xprop", {"-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", *front_id});

  std::printf("desktop_idle_bench: CPU seconds per minute (user + system), Xvfb %s 1600x900, %ld CPUs\n"
              "  dot: the desktop at rest (no input; the session goes idle, tracking stays on); pill and panel:\n"
              "  the pointer rests on the widget and moves by a pixel every 20 s (the session is active)\n",
              xvfb->display().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-26s %6s %6s %8s %6s %9s %7s\n", "", "main", "web", "network", "other", "X server", "total");

  Figures dot;
  {
    kestrum::test::RunningProgram agent(KESTRUM_IDLE_AGENT_PATH, {}, env);
    auto id = window_named(*xvfb, "Kestrum widget");
    if (!id) return fail("the widget did not appear: " + agent.err_so_far());
    if (!await_width(*xvfb, *id, 64)) return fail("the widget did not start as the dot");
    std::this_thread::sleep_for(kSettle);
    dot = measure(agent.pid(), xserver);
    print("widget as dot", dot);
    if (size_of(*xvfb, *id).first != 64) return fail("the widget left the dot while measured");

    // The dot's click opens the pill; the pointer then rests on it, so it stays.
    xvfb->run("xdotool", {"mousemove", "--window", *id, "32", "32", "click", "1"});
    if (!await_width(*xvfb, *id, 457)) return fail("the dot's click did not open the pill");
    rest_pointer(*xvfb, *id, 300, 40);
    auto at_work = [&] {
      xvfb->run("xdotool", {"mousemove_relative", "--", "1", "0"});
      xvfb->run("xdotool", {"mousemove_relative", "--", "-1", "0"});
    };
    std::this_thread::sleep_for(kSettle);
    print("widget as pill", measure(agent.pid(), xserver, at_work));
    if (size_of(*xvfb, *id).first != 457) return fail("the pill collapsed while measured");

    // The pill's face opens the panel; the pointer rests inside it.
    xvfb->run("xdotool", {"mousemove", "--window", *id, "200", "40", "click", "1"});
    if (!await_width(*xvfb, *id, 547)) return fail("the pill's face did not open the panel");
    const auto [pw, ph] = size_of(*xvfb, *id);
    rest_pointer(*xvfb, *id, pw / 2, ph / 2);
    std::this_thread::sleep_for(kSettle);
    print("widget as panel", measure(agent.pid(), xserver, at_work));
    if (size_of(*xvfb, *id).first != 547) return fail("the panel closed while measured");

    agent.terminate();
    (void)agent.wait(30s);
  }

  Figures floor;
  {
    kestrum::test::RunningProgram window(KESTRUM_IDLE_FLOOR_PATH, {}, env);
    if (!window_named(*xvfb, "Idle floor")) return fail("the floor window did not appear: " + window.err_so_far());
    std::this_thread::sleep_for(kSettle);
    floor = measure(window.pid(), xserver);
    print("floor: GTK+WebKit window", floor);
    window.terminate();
    (void)window.wait(30s);
  }
  std::printf("budget: the widget as dot at rest, at most 1.0 s per minute: %s (%.2f s; floor %.2f s)\n",
              dot.total() <= 1.0 ? "met" : "NOT met", dot.total(), floor.total());
  return 0;
}
