// The real desktop program with the real web frontend, end to end: a paired configuration in a
// temporary home (its server is the fake server on the build's fixed test port), WebKitWebDriver
// driving the pages through the real bridge, and the windows on screen as an X client sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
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

class EndToEnd : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!DriverSession::driver_path()) GTEST_SKIP() << "WebKitWebDriver is not installed (scripts/install-deps installs it)";
    server_ = fixed_port_server();
    server_->route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
    home_.write(".config/kestrum/config.json",
                R"({"server_url":")" + server_->url() +
                    R"(","device_token":"tok-e2e","tracking":true,"screenshots":false,"ocr":false,)"
                    R"("privacy_v2":true,"listener_key":"klk_e2e"})");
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
