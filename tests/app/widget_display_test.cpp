// The widget and the main window on the real GTK backend under a private Xvfb (1600 x 900, without
// a window manager and under openbox, without panels, so the work area is the whole screen): each
// placement as an X client sees it.
// The widget is driven from a thread of its own, as the commands drive it, while the loop runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "app/desktop_app.h"
#include "core/config_handle.h"
#include "core/panic.h"
#include "shell/widget.h"
#include "support/env.h"
#include "support/fresh_process.h"
#include "support/xvfb.h"

namespace kestrum::shell {
namespace {

namespace pd = platform::desktop;
using namespace std::chrono_literals;

// A window's geometry as xwininfo reports it (physical pixels).
struct XGeometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool viewable = false;
  bool operator==(const XGeometry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const XGeometry& g) {
  return os << g.width << "x" << g.height << " at " << g.x << "," << g.y << (g.viewable ? " shown" : " hidden");
}

int field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(name + R"(:\s+(-?\d+))"))) return std::stoi(m[1].str());
  return -1;
}

class WidgetDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTK keeps its first display for the life of the process.
    if ((elsewhere_ = test::ran_in_fresh_process())) return;
    if (!test::find_on_path("xwininfo")) GTEST_SKIP() << "xwininfo is not installed (scripts/install-deps installs it)";
    xvfb_ = test::Xvfb::start();
    if (!xvfb_) GTEST_SKIP() << test::Xvfb::kNotInstalled;
    env_.set("DISPLAY", xvfb_->display());
    env_.unset("GDK_SCALE");
    env_.set("NO_AT_BRIDGE", "1");
    auto b = pd::open_display_backend(pd::BackendOptions{"KestrumTest", false});
    ASSERT_TRUE(b) << b.error_text();
    app_ = std::make_unique<app::DesktopApp>(std::move(*b), app::generate_context(app::EMBEDDED_ASSETS), 1);
  }

  XGeometry geometry(const std::string& title) const {
    test::ProgramResult r = xvfb_->run("xwininfo", {"-name", title});
    XGeometry g{field(r.out, "Absolute upper-left X"), field(r.out, "Absolute upper-left Y"), field(r.out, "Width"),
                field(r.out, "Height"), r.out.find("Map State: IsViewable") != std::string::npos};
    return g;
  }

  // Waits (bounded) until the window named `title` has geometry `want`; answers the last seen.
  XGeometry await(const std::string& title, const XGeometry& want) const {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    XGeometry g = geometry(title);
    while (!(g == want) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      g = geometry(title);
    }
    return g;
  }

  // Runs the loop; `steps` runs on a thread of its own once the windows exist, then the loop ends.
  void run(std::function<void(app::DesktopApp&)> steps) {
    app_->on_setup([&](app::DesktopApp& a) -> Status {
      auto t = core::spawn_thread([&a, steps] {
        steps(a);
        a.exit(0);
      });
      if (!t) return t.error();
      t->detach();
      return {};
    });
    EXPECT_EQ(app_->run().exit_code, 0);
  }

  void placed_and_moved_as_documented();

  bool elsewhere_ = false;  // the test ran in a fresh process
  test::ScopedEnv env_;
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<app::DesktopApp> app_;
};

// Each placement and mode change, read back at once by the next one, as an X client sees it.
void WidgetDisplay::placed_and_moved_as_documented() {
  const std::string kWidget = "Kestrum widget";
  run([&](app::DesktopApp& a) {
    auto widget = std::make_shared<SharedWidget>();
    auto config = core::make_config_handle(core::default_config());
    // Each step runs inside one call on the UI thread, as the commands and the second launch run
    // it: the geometry one operation wrote must be what the next one reads.
    auto mode = [&](const char* name) { return *a.post_and_wait([&] { return apply_widget_mode(a, widget, name); }); };
    // Work area 1600 x 900: the default anchor is (1580, 780).
    ASSERT_TRUE(a.post_and_wait([&] { place_widget(a, widget, config); }));
    EXPECT_EQ(await(kWidget, {1516, 780, 64, 64, true}), (XGeometry{1516, 780, 64, 64, true}));
    EXPECT_EQ(mode("pill"), "down");
    EXPECT_EQ(await(kWidget, {1123, 780, 457, 80, true}), (XGeometry{1123, 780, 457, 80, true}));
    // 120 px below, 860 above: upward, as tall as the space, clamped to the right edge.
    EXPECT_EQ(mode("panel"), "up");
    EXPECT_EQ(await(kWidget, {1053, 0, 547, 860, true}), (XGeometry{1053, 0, 547, 860, true}));
    EXPECT_EQ(mode("pill"), "down");
    EXPECT_EQ(await(kWidget, {1098, 780, 457, 80, true}), (XGeometry{1098, 780, 457, 80, true}));
    // Surfacing places the dot at the saved anchor and opens the panel in one go: the panel hangs
    // on the fresh dot (not on the pill's old width), opening downward into the 600 px below.
    {
      std::lock_guard lock(config->mutex);
      config->config.widget_pos = core::WidgetPos{1000, 300};
    }
    ASSERT_TRUE(a.post_and_wait([&] { surface_widget(a, widget, config); }));
    EXPECT_EQ(await(kWidget, {498, 300, 547, 600, true}), (XGeometry{498, 300, 547, 600, true}));
    // Hidden, it changes geometry but stays hidden, also as the focused panel; shown again, it is
    // where the last change put it.
    ASSERT_TRUE(a.hide("mini"));
    EXPECT_EQ(mode("pill"), "down");
    EXPECT_EQ(mode("panel"), "down");
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(geometry(kWidget).viewable);
    EXPECT_FALSE(*a.is_visible("mini"));
    EXPECT_EQ(mode("pill"), "down");
    ASSERT_TRUE(a.show("mini"));
    EXPECT_EQ(await(kWidget, {543, 300, 457, 80, true}), (XGeometry{543, 300, 457, 80, true}));
  });
}

TEST_F(WidgetDisplay, TheWidgetIsPlacedAndMovedAsDocumented) {
  if (elsewhere_) return;
  placed_and_moved_as_documented();
}

// A window manager applies each move and resize when it gets to it, after the program's next
// read: the reads still see what the program asked for.
TEST_F(WidgetDisplay, TheWidgetIsPlacedAndMovedAsDocumentedUnderAWindowManager) {
  if (elsewhere_) return;
  if (!xvfb_->start_window_manager()) {
    if (!HasFatalFailure()) GTEST_SKIP() << test::Xvfb::kNoWindowManager;
    return;
  }
  placed_and_moved_as_documented();
}

TEST_F(WidgetDisplay, TheMainWindowOpensCentredAtItsSize) {
  if (elsewhere_) return;
  run([&](app::DesktopApp& a) {
    EXPECT_FALSE(a.has_window("main"));
    show_main_window(a);
    // 420 x 620 on a 1600 x 900 screen.
    EXPECT_EQ(await("Kestrum", {590, 140, 420, 620, true}), (XGeometry{590, 140, 420, 620, true}));
    show_main_window(a);  // brought to the front, not built twice
    EXPECT_EQ(a.window_labels(), (std::vector<std::string>{"main", "mini"}));
  });
}

}  // namespace
}  // namespace kestrum::shell
