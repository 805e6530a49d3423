// The desktop program on a real X server (Xvfb, started here) with the real browser engine: the
// windows' flags as an X client sees them, the stop signals, the second launch, a program without
// a display, and a WebDriver session on the bridge's test page.
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/http.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "webdriver.h"

namespace kestrum::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::filesystem::path kAgent = KESTRUM_AGENT_PATH;
const std::filesystem::path kAutomationAgent = KESTRUM_AGENT_AUTOMATION_PATH;

TEST(Restart, ExecutesTheFileNowAtTheExecutablesPathWithTheGivenArguments) {
  TempHome home;
  std::filesystem::path copy = home.path() / "kestrum agent";
  std::filesystem::copy_file(KESTRUM_RESTART_HELPER_PATH, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  ProgramResult r = run_program(copy, {"replace"}, {{"KESTRUM_FRESH_EXE", KESTRUM_RESTART_HELPER_PATH}}, 30s);
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out, "restarted\nwith spaces\n");
}

class Display : public DisplayFixture {};

TEST(NoDisplay, EndsWithALineOnStandardErrorAndCode101) {
  TempHome home;
  ProgramResult r = run_program(kAgent, {"--test-mode"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-0"}}, 60s);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.err, "kestrum agent: cannot open the X11 display (DISPLAY is not set)\n");
}

TEST_F(Display, WindowsCarryTheirSettingsAndSigtermEndsTheLoopWithZero) {
  // The web views' data and cache folders are private, also one an earlier run left open to all.
  const std::filesystem::path web_data = home_.path() / ".local/share/Kestrum", web_cache = home_.path() / ".cache/Kestrum";
  std::filesystem::create_directories(web_cache);
  std::filesystem::permissions(web_cache, std::filesystem::perms(0755));
  RunningProgram agent(kAgent, {}, env());
  auto mini = windows_named("Kestrum widget");
  ASSERT_EQ(mini.size(), 1u) << agent.err_so_far();
  for (const std::filesystem::path& dir : {web_data, web_cache}) {
    EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all) << dir;
  }
  // The main window exists only once the frontend asks for it.
  EXPECT_TRUE(windows_named("Kestrum", 500ms).empty());

  // The widget: above other windows, no taskbar button, no decorations, a 32-bit (transparent)
  // visual, not resizable. An unpaired device opens it as its panel: 547 wide, as tall as the
  // 900-pixel screen leaves above the pill (860), at the screen's right edge.
  std::string state = xprop(mini[0], "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(xprop(mini[0], "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);
  EXPECT_NE(xprop(mini[0], "WM_CLASS").find("\"Kestrum\""), std::string::npos);
  std::string info;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    info = xwininfo(mini[0]);
  } while (info.find("Width: 547\n") == std::string::npos && std::chrono::steady_clock::now() < deadline);
  std::string hints = xprop(mini[0], "WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 547 by 860"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 547 by 860"), std::string::npos) << hints;
  EXPECT_NE(info.find("Depth: 32"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 547\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 860\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left X:  1053\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  0\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;

  agent.terminate();
  ProgramResult r = agent.wait(30s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Display, InterruptAndHangUpEndTheLoopLikeQuit) {
  for (int sig : {SIGINT, SIGHUP}) {
    RunningProgram agent(kAgent, {"--test-mode"}, env());
    ASSERT_EQ(windows_named("Kestrum widget").size(), 1u) << agent.err_so_far();
    ASSERT_EQ(::kill(agent.pid(), sig), 0);
    ProgramResult r;
    r = agent.wait(30s);
    EXPECT_EQ(r.exit_code, 0) << sig << " " << r.err;
  }
}

TEST_F(Display, ASecondLaunchHandsOverAndEndsWhileTheFirstRunsOn) {
  RunningProgram first(kAgent, {}, env());
  ASSERT_EQ(windows_named("Kestrum widget").size(), 1u) << first.err_so_far();
  ProgramResult second = run_program(kAgent, {"--from-second"}, env(), 30s);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(windows_named("Kestrum widget", 1s).size(), 1u);
  // A test run does not take part: it starts beside the running agent.
  RunningProgram beside(kAgent, {"--test-mode"}, env());
  // The count of the last look that saw any: a look can also come back empty on a busy machine (a
  // window that goes while the search walks the tree ends it), so an empty look is no count.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::size_t widgets = 0;
  while (widgets < 2 && std::chrono::steady_clock::now() < deadline) {
    if (auto found = windows_named("Kestrum widget", 100ms); !found.empty()) widgets = found.size();
  }
  EXPECT_EQ(widgets, 2u);
  beside.terminate();
  EXPECT_EQ(beside.wait(30s).exit_code, 0);
  first.terminate();
  EXPECT_EQ(first.wait(30s).exit_code, 0);
}

// ---- WebDriver ---------------------------------------------------------------------------------

TEST_F(Display, WebDriverDrivesThePageThroughTheBridge) {
  if (!DriverSession::driver_path()) GTEST_SKIP() << "WebKitWebDriver is not installed (scripts/install-deps installs it)";
  DriverSession ds(kAutomationAgent, env());
  ASSERT_FALSE(ds.session().empty()) << ds.error();
  WebDriver& wd = ds.wd();
  const std::string& session = ds.session();

  // The session starts on the widget's page, the one window at start.
  EXPECT_EQ(wd.send("GET", "/session/" + session + "/url")["value"], "kestrum://localhost/index.html");
  EXPECT_EQ(wd.script(session, "return window.__KESTRUM_IPC__.label"), "mini");
  EXPECT_EQ(wd.send("GET", "/session/" + session + "/window/handles")["value"].size(), 1u);

  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (wd.script(session, "return document.documentElement.dataset.done || null").is_null() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  json results = json::parse(wd.script(session, "return document.documentElement.dataset.results").get<std::string>());
  EXPECT_EQ(results["invoke"], (json{{"ok", true}, {"detail", "version 0.3.11"}}));
  EXPECT_EQ(results["unknown"], (json{{"ok", true}, {"detail", "unknown command no_such_command"}}));
  EXPECT_EQ(results["acl"], (json{{"ok", true}, {"detail", "Command plugin:window|hide not allowed by ACL"}}));
  EXPECT_EQ(results["event"], (json{{"ok", true}, {"detail", "payload from mini"}}));
  // The page's policy came with the HTML: the hashed inline script ran, an unhashed one did not.
  EXPECT_EQ(results["inline"]["ok"], true);
  EXPECT_EQ(wd.script(session, "return document.documentElement.dataset.csp || null"), "enforced");
  EXPECT_TRUE(wd.script(session, "return document.documentElement.dataset.unhashed || null").is_null());

  // A reply and an event driven from here: invoke answers, listen receives what emit sends.
  json reply = wd.send("POST", "/session/" + session + "/execute/async",
                       {{"script",
                         "const done = arguments[0]; const ipc = window.__KESTRUM_IPC__;"
                         "ipc.listen('from-driver', (payload) => done(payload)).then(() =>"
                         "  ipc.invoke('plugin:event|emit', {event: 'from-driver', payload: {n: 7}}));"},
                        {"args", json::array()}});
  EXPECT_EQ(reply["value"], (json{{"n", 7}}));
  json refused = wd.send("POST", "/session/" + session + "/execute/async",
                         {{"script",
                           "const done = arguments[0];"
                           "window.__KESTRUM_IPC__.invoke('set_tracking', {on: 1}).then(done, (e) => done(e.message));"},
                          {"args", json::array()}});
  EXPECT_EQ(refused["value"], "command set_tracking: argument \"on\" must be a boolean, found integer `1`");

  // Navigation away from the own origin is refused: the page stays.
  for (std::string target : {"https://example.com/", "file:///etc/passwd", "javascript:document.title='x'"}) {
    (void)wd.script(session, "location.href = arguments[0]; return 1", json::array({target}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(wd.send("GET", "/session/" + session + "/url")["value"], "kestrum://localhost/index.html") << target;
    EXPECT_EQ(wd.script(session, "return document.title"), "Kestrum bridge check") << target;
  }
}

}  // namespace
}  // namespace kestrum::test
