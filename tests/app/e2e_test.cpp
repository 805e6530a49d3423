// The real desktop program with the real web frontend, end to end: a paired configuration in a
// temporary home (its server is the fake server on the build's fixed test port), a real window
// manager (openbox), WebKitWebDriver driving the pages through the real bridge, the pointer driven
// with xdotool, and the windows on screen as an X client sees them.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/fixed_port_server.h"
#include "webdriver.h"

namespace kestrum::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::filesystem::path kUiAgent = KESTRUM_AGENT_UI_AUTOMATION_PATH;

// xwininfo's "Width" and "Height" of a window.
std::pair<int, int> size_of(const std::string& info) {
  std::smatch w, h;
  if (!std::regex_search(info, w, std::regex(R"(Width: (\d+))")) ||
      !std::regex_search(info, h, std::regex(R"(Height: (\d+))"))) {
    return {-1, -1};
  }
  return {std::stoi(w[1].str()), std::stoi(h[1].str())};
}

// A window's inside on screen (xwininfo: absolute position, size).
struct Place {
  int x = -1, y = -1, width = -1, height = -1;
  bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Place& p) {
  return os << p.width << "x" << p.height << " at " << p.x << "," << p.y;
}

int number_after(const std::string& text, const std::string& label) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(label + R"(:\s+(-?\d+))"))) return -1;
  return std::stoi(m[1].str());
}

// The numbers of an X property's value as xprop prints it ("NAME(CARDINAL) = 1, 2, 3", or
// "NAME(WINDOW): window id # 0x1, 0x2"), in order.
std::vector<long> numbers_of(const std::string& property) {
  std::vector<long> out;
  std::size_t at = property.find('=');
  if (at == std::string::npos) at = property.find('#');
  if (at == std::string::npos) return out;
  std::string rest = property.substr(at + 1);
  std::smatch m;
  while (std::regex_search(rest, m, std::regex(R"((0x[0-9a-fA-F]+|\d+))"))) {
    out.push_back(std::stol(m[1].str(), nullptr, 0));
    rest = m.suffix();
  }
  return out;
}

// The `widget_pos` that config.json holds, as [x, y]; null when it holds none or cannot be read.
nlohmann::json saved_widget_pos(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json config = nlohmann::json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.is_object()) return nullptr;
  return config.value("widget_pos", nlohmann::json());
}

class EndToEnd : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!DriverSession::driver_path()) GTEST_SKIP() << "WebKitWebDriver is not installed (scripts/install-deps installs it)";
    if (!xvfb_->start_window_manager()) {
      if (!HasFatalFailure()) GTEST_SKIP() << Xvfb::kNoWindowManager;
      return;
    }
    server_ = serve_paired_desktop(home_, "e2e");
  }

  // Waits (bounded) until the window `id` is `width` x `height` on screen; answers the last size.
  std::pair<int, int> await_size(const std::string& id, int width, int height) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::pair<int, int> got = size_of(xwininfo(id));
    while (got != std::pair{width, height} && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      got = size_of(xwininfo(id));
    }
    return got;
  }

  Place place(const std::string& id) {
    const std::string info = xwininfo(id);
    return {number_after(info, "Absolute upper-left X"), number_after(info, "Absolute upper-left Y"),
            number_after(info, "Width"), number_after(info, "Height")};
  }

  // Waits (bounded) until the window `id` is at `want`; answers the last place seen.
  Place await_place(const std::string& id, const Place& want) {
    Place got = place(id);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(got == want) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      got = place(id);
    }
    return got;
  }

  void pointer(const std::string& action, int x = 0, int y = 0) {
    if (action == "mousemove") {
      xvfb_->run("xdotool", {"mousemove", std::to_string(x), std::to_string(y)});
    } else {
      xvfb_->run("xdotool", {action, "1"});
    }
  }

  // With the left button held since a press at (x, y): moves the pointer a pixel at a time
  // towards (x + dx, y + dy) until the window `id` follows it (the window manager's move has
  // begun), then to (x + dx, y + dy), waits until the window went the same way from `from`, and
  // releases. Answers where the window ended.
  Place drag_with_held_button(const std::string& id, const Place& from, int x, int y, int dx, int dy) {
    const int way = std::max(std::abs(dx), std::abs(dy));
    for (int i = 1; i <= way * 3 / 4 && place(id) == from; ++i) pointer("mousemove", x + dx * i / way, y + dy * i / way);
    pointer("mousemove", x + dx, y + dy);
    Place to = await_place(id, {from.x + dx, from.y + dy, from.width, from.height});
    pointer("mouseup");
    return to;
  }

  // Calls `cmd` through the bridge of the session's current page with `args` (a JavaScript
  // expression); answers the call's value, or "error: " and its rejection's text.
  static json invoke(WebDriver& wd, const std::string& s, const std::string& cmd, const std::string& args = "{}") {
    return wd.async_script(s, "const done = arguments[arguments.length - 1];"
                              "window.__KESTRUM_IPC__.invoke('" + cmd + "', " + args +
                                  ").then(done, (e) => done('error: ' + e.message));");
  }

  // The program's process, from the window's _NET_WM_PID.
  int pid_of(const std::string& id) {
    const std::vector<long> n = numbers_of(xprop(id, "_NET_WM_PID"));
    return n.empty() ? -1 : static_cast<int>(n.front());
  }

  std::unique_ptr<FakeServer> server_;
};

TEST_F(EndToEnd, ShowMainWindowOpensTheMainWindowOnItsHomeView) {
  DriverSession ds(kUiAgent, env());
  ASSERT_FALSE(ds.session().empty()) << ds.error();
  WebDriver& wd = ds.wd();
  const std::string& s = ds.session();

  // At start there is only the widget.
  ASSERT_TRUE(wd.wait_for(s, "return window.__KESTRUM_IPC__.label === 'mini'"));
  EXPECT_EQ(wd.send("GET", "/session/" + s + "/window/handles")["value"].size(), 1u);
  EXPECT_TRUE(windows_named("Kestrum", 300ms).empty());

  json answer = wd.async_script(s,
                                "const done = arguments[arguments.length - 1];"
                                "window.__KESTRUM_IPC__.invoke('show_main_window').then(done, (e) => done('error: ' + e.message));");
  EXPECT_TRUE(answer.is_null()) << answer;

  json handles;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    handles = wd.send("GET", "/session/" + s + "/window/handles")["value"];
  } while (handles.size() < 2 && std::chrono::steady_clock::now() < deadline && (std::this_thread::sleep_for(50ms), true));
  ASSERT_EQ(handles.size(), 2u) << handles;
  const json widget = wd.send("GET", "/session/" + s + "/window")["value"];
  const json main = handles[0] == widget ? handles[1] : handles[0];
  wd.send("POST", "/session/" + s + "/window", {{"handle", main}});
  EXPECT_EQ(wd.script(s, "return window.__KESTRUM_IPC__.label"), "main");

  // The frontend loads the configuration and the status through the bridge and, paired, shows home.
  EXPECT_TRUE(wd.wait_for(s,
                          "const home = document.querySelector('[data-screen=home]');"
                          "return home !== null && home.innerText.includes('Open my dashboard');"))
      << wd.script(s, "return document.body.innerText");

  auto ids = windows_named("Kestrum");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(await_size(ids[0], 420, 620), (std::pair{420, 620}));
}

TEST_F(EndToEnd, TheWidgetGoesFromPillToPanelAndBackThroughTheFrontend) {
  DriverSession ds(kUiAgent, env());
  ASSERT_FALSE(ds.session().empty()) << ds.error();
  WebDriver& wd = ds.wd();
  const std::string& s = ds.session();
  auto ids = windows_named("Kestrum widget");
  ASSERT_EQ(ids.size(), 1u);
  const std::string& id = ids[0];
  auto mode_is = [&](const std::string& mode) {
    return wd.wait_for(s, "const v = document.querySelector('[data-view=mini]');"
                          "return v !== null && v.dataset.mode === '" + mode + "';");
  };

  // A paired device starts with the dot.
  ASSERT_TRUE(mode_is("dot"));
  EXPECT_EQ(await_size(id, 64, 64), (std::pair{64, 64}));

  // The frontend's own requests: the dot opens the pill, the pill's face the panel, its mark
  // closes the panel back to the pill. On a 1600 x 900 screen the panel opens upward, 860 tall.
  ASSERT_TRUE(wd.click(s, "button.dot"));
  ASSERT_TRUE(mode_is("pill"));
  EXPECT_EQ(await_size(id, 457, 80), (std::pair{457, 80}));
  ASSERT_TRUE(wd.click(s, "button.pill-face"));
  ASSERT_TRUE(mode_is("panel"));
  EXPECT_EQ(await_size(id, 547, 860), (std::pair{547, 860}));
  ASSERT_TRUE(wd.click(s, "button.pill-mark"));
  ASSERT_TRUE(mode_is("pill"));
  EXPECT_EQ(await_size(id, 457, 80), (std::pair{457, 80}));

  // The command itself through the page: its answer, and the view follows the "widget-mode" event.
  struct Step {
    const char* mode;
    const char* answer;
    std::pair<int, int> size;
  } steps[] = {{"panel", "up", {547, 860}}, {"pill", "down", {457, 80}}};
  for (const Step& step : steps) {
    json answer = wd.async_script(s, std::string("const done = arguments[arguments.length - 1];"
                                                 "window.__KESTRUM_IPC__.invoke('set_widget_mode', {mode: '") +
                                         step.mode + "'}).then(done, (e) => done(e.message));");
    EXPECT_EQ(answer, step.answer) << step.mode;
    ASSERT_TRUE(mode_is(step.mode));
    EXPECT_EQ(await_size(id, step.size.first, step.size.second), step.size) << step.mode;
  }
}

}  // namespace
}  // namespace kestrum::test

namespace kestrum::test {
namespace {

// A press on the dot and 200 px of pointer travel with the button held move the widget that far
// (the page asks for the move with its own window's label, the window manager carries it out);
// the move is no click, and the place is in config.json once the program ends.
TEST_F(EndToEnd, PressingAndDraggingTheDotMovesTheWidgetAndTheEndSavesIt) {
  DriverSession ds(kUiAgent, env());
  ASSERT_FALSE(ds.session().empty()) << ds.error();
  WebDriver& wd = ds.wd();
  const std::string& s = ds.session();
  ASSERT_TRUE(wd.wait_for(s, "const v = document.querySelector('[data-view=mini]');"
                             "return v !== null && v.dataset.mode === 'dot';"));
  auto ids = windows_named("Kestrum widget");
  ASSERT_EQ(ids.size(), 1u);
  const std::string& id = ids[0];
  // The default place on a 1600 x 900 screen without panels.
  const Place from = await_place(id, {1516, 780, 64, 64});
  ASSERT_EQ(from, (Place{1516, 780, 64, 64}));

  pointer("mousemove", from.x + 32, from.y + 32);
  pointer("mousedown");
  EXPECT_EQ(drag_with_held_button(id, from, from.x + 32, from.y + 32, -200, 0), (Place{1316, 780, 64, 64}));
  EXPECT_TRUE(wd.wait_for(s, "return document.querySelector('[data-view=mini]').dataset.mode === 'dot';"));

  // SIGTERM ends the program through its exit handling, which saves the anchor: the dot's
  // top-right corner.
  const int pid = pid_of(id);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto config = home_.path() / ".config/kestrum/config.json";
  EXPECT_TRUE(wait_for([&] { return saved_widget_pos(config) == json::array({1380, 780}); }, 20s))
      << saved_widget_pos(config);
}

// The main window's page starts a move of its own window with the arguments the frontend sends
// (its label); another window's label moves nothing.
TEST_F(EndToEnd, TheMainWindowsPageDragsItsOwnWindow) {
  DriverSession ds(kUiAgent, env());
  ASSERT_FALSE(ds.session().empty()) << ds.error();
  WebDriver& wd = ds.wd();
  const std::string& s = ds.session();
  ASSERT_TRUE(wd.wait_for(s, "return window.__KESTRUM_IPC__.label === 'mini'"));
  const json widget = wd.send("GET", "/session/" + s + "/window")["value"];
  EXPECT_EQ(invoke(wd, s, "show_main_window"), json(nullptr));
  auto ids = windows_named("Kestrum");
  ASSERT_EQ(ids.size(), 1u);
  const std::string& id = ids[0];
  json handles;
  ASSERT_TRUE(wait_for([&] { return (handles = wd.send("GET", "/session/" + s + "/window/handles")["value"]).size() == 2; }, 10s));
  wd.send("POST", "/session/" + s + "/window", {{"handle", handles[0] == widget ? handles[1] : handles[0]}});
  ASSERT_TRUE(wd.wait_for(s, "return document.querySelector('[data-screen=home]') !== null;"));
  const Place from = await_place(id, place(id));

  // A press on the page's edge, then the page's own call.
  const int x = from.x + 6, y = from.y + 6;
  pointer("mousemove", x, y);
  pointer("mousedown");
  EXPECT_EQ(invoke(wd, s, "plugin:window|start_dragging", "{label: 'mini'}"),
            "error: command plugin:window|start_dragging: window main may drag only itself, not mini");
  EXPECT_EQ(invoke(wd, s, "plugin:window|start_dragging", "{label: window.__KESTRUM_IPC__.label}"), json(nullptr));
  EXPECT_EQ(drag_with_held_button(id, from, x, y, -150, -100), (Place{from.x - 150, from.y - 100, from.width, from.height}));
}

// Under the window manager the widget keeps its flags (no frame, above the others, no task-bar
// entry, takes the focus only as the panel), the main window is framed and centred, and both
// carry the application's icon.
TEST_F(EndToEnd, TheWindowsKeepTheirDocumentedFlagsUnderTheWindowManager) {
  DriverSession ds(kUiAgent, env());
  ASSERT_FALSE(ds.session().empty()) << ds.error();
  WebDriver& wd = ds.wd();
  const std::string& s = ds.session();
  ASSERT_TRUE(wd.wait_for(s, "return window.__KESTRUM_IPC__.label === 'mini'"));
  auto widget_ids = windows_named("Kestrum widget");
  ASSERT_EQ(widget_ids.size(), 1u);
  const std::string widget = widget_ids[0];
  EXPECT_EQ(invoke(wd, s, "show_main_window"), json(nullptr));
  auto main_ids = windows_named("Kestrum");
  ASSERT_EQ(main_ids.size(), 1u);
  const std::string main = main_ids[0];
  const long widget_xid = std::stol(widget), main_xid = std::stol(main);

  // The frame the window manager gave each: none for the widget, borders and a title for main.
  EXPECT_EQ(numbers_of(xprop(widget, "_NET_FRAME_EXTENTS")), (std::vector<long>{0, 0, 0, 0}));
  const std::vector<long> frame = numbers_of(xprop(main, "_NET_FRAME_EXTENTS"));
  ASSERT_EQ(frame.size(), 4u);
  EXPECT_GT(frame[2], 0) << "the main window has a title bar";
  const std::string widget_state = xprop(widget, "_NET_WM_STATE");
  EXPECT_NE(widget_state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << widget_state;
  EXPECT_NE(widget_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << widget_state;
  const std::string main_state = xprop(main, "_NET_WM_STATE");
  EXPECT_EQ(main_state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << main_state;
  EXPECT_EQ(main_state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << main_state;
  for (const std::string& id : {widget, main}) {
    EXPECT_NE(xprop(id, "_NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos) << id;
  }
  // Centred: the window manager puts the frame's corner where a 420 x 620 window centred on the
  // 1600 x 900 screen has its corner, and the inside within the frame.
  const Place centred{590 + static_cast<int>(frame[0]), 140 + static_cast<int>(frame[2]), 420, 620};
  EXPECT_EQ(await_place(main, centred), centred);

  // The main window has the focus; the widget turned to the pill stays above it without taking
  // it, and takes it as the panel.
  auto active = [&] {
    const std::vector<long> n = numbers_of(xvfb_->run("xprop", {"-root", "_NET_ACTIVE_WINDOW"}).out);
    return n.empty() ? 0L : n.front();
  };
  auto top_of_stack = [&] {
    std::vector<long> n = numbers_of(xvfb_->run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}).out);
    std::erase_if(n, [&](long w) { return w != widget_xid && w != main_xid; });
    return n.empty() ? 0L : n.back();
  };
  EXPECT_TRUE(wait_for([&] { return active() == main_xid; }, 10s)) << active();
  auto set_mode = [&](const std::string& mode) { return invoke(wd, s, "set_widget_mode", "{mode: '" + mode + "'}"); };
  EXPECT_EQ(set_mode("pill"), "down");
  EXPECT_EQ(await_size(widget, 457, 80), (std::pair{457, 80}));
  EXPECT_EQ(active(), main_xid);
  EXPECT_EQ(top_of_stack(), widget_xid);
  EXPECT_EQ(set_mode("panel"), "up");
  EXPECT_EQ(await_size(widget, 547, 860), (std::pair{547, 860}));
  EXPECT_TRUE(wait_for([&] { return active() == widget_xid; }, 10s)) << active();
  EXPECT_EQ(top_of_stack(), widget_xid);
}

}  // namespace
}  // namespace kestrum::test
