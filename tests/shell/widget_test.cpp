// The widget's geometry as a pure function, its placement and mode changes on the in-memory
// desktop (scales 1 and 1.5), the three window commands through the dispatch, and the main window
// built on demand.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/desktop_app.h"
#include "platform/fakes/desktop/fake_desktop.h"
#include "shell/shell_world.h"
#include "shell/startup.h"
#include "shell/widget.h"
#include "support/temp_home.h"

namespace kestrum::shell {
namespace {

namespace pd = platform::desktop;
using nlohmann::json;

constexpr WorkArea kArea = {0, 0, 1920, 1040};

pd::Monitor monitor(pd::Rect work_area, double scale, pd::Rect bounds = {}) {
  if (bounds.width == 0) bounds = {work_area.x, work_area.y, work_area.width, work_area.height + 40};
  return pd::Monitor{"m", bounds, work_area, scale};
}

TEST(WidgetGeometry, DocumentedPlacements) {
  struct Case {
    const char* what;
    WidgetMode mode;
    std::int32_t ax, ay;
    double scale;
    WorkArea area;
    WidgetGeometry want;
  } cases[] = {
      {"default dot", WidgetMode::kDot, 1900, 920, 1, kArea, {64, 64, 1836, 920, false}},
      {"default dot at 1.5", WidgetMode::kDot, 1890, 860, 1.5, kArea, {64, 64, 1794, 860, false}},
      {"pill from the dot", WidgetMode::kPill, 1900, 920, 1, kArea, {457, 80, 1443, 920, false}},
      {"panel opens up, clamped left", WidgetMode::kPanel, 1900, 920, 1, kArea, {547, 980, 1373, 20, true}},
      {"pill back from the panel", WidgetMode::kPill, 1875, 920, 1, kArea, {457, 80, 1418, 920, false}},
      {"panel opens down from a high pill", WidgetMode::kPanel, 1900, 200, 1, kArea, {547, 840, 1373, 200, false}},
      {"a tie opens downward", WidgetMode::kPanel, 1900, 480, 1, kArea, {547, 560, 1373, 480, false}},
      {"activity: clamped, the space above", WidgetMode::kActivity, 1900, 920, 1, kArea, {1153, 1000, 767, 0, true}},
      // 1890 - 685.5 = 1204.5 rounds away from zero.
      {"pill at 1.5", WidgetMode::kPill, 1890, 860, 1.5, kArea, {457, 80, 1205, 860, false}},
      // Above: 860 + 120 = 980 px = 653.3 logical; x 1137 clamped to 1920 - 820.5.
      {"panel at 1.5", WidgetMode::kPanel, 1890, 860, 1.5, kArea, {547, 980 / 1.5, 1100, 0, true}},
      // Wider than the work area at scale 2: cut to 960 and held at the left and top edges.
      {"activity cut at 2", WidgetMode::kActivity, 1900, 920, 2, kArea, {960, 520, 0, 0, true}},
      {"no monitor: nothing clamped", WidgetMode::kDot, 1900, 920, 1, NO_MONITOR_AREA, {64, 64, 1836, 920, false}},
      {"a tiny area never cuts below 64", WidgetMode::kPill, 40, 0, 1, {0, 0, 40, 30}, {64, 64, 0, 0, false}},
      {"a scale of 0 counts as 1", WidgetMode::kDot, 1900, 920, 0, kArea, {64, 64, 1836, 920, false}},
  };
  for (const Case& c : cases) {
    WidgetGeometry g = widget_geometry(c.mode, c.ax, c.ay, c.scale, c.area);
    EXPECT_EQ(g, c.want) << c.what << ": got " << g.width << "x" << g.height << " at " << g.x << "," << g.y
                         << (g.up ? " up" : " down");
  }
}

// Whether the shape holds the pixel (x, y), and the box around it.
bool covers(const std::vector<pd::Rect>& shape, int x, int y) {
  return std::any_of(shape.begin(), shape.end(),
                     [&](const pd::Rect& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; });
}
pd::Rect box_of(const std::vector<pd::Rect>& shape) {
  if (shape.empty()) return {};
  int x0 = shape[0].x, y0 = shape[0].y, x1 = x0, y1 = y0;
  for (const pd::Rect& r : shape) {
    x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.width), y1 = std::max(y1, r.y + r.height);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// What the page draws, as the style sheet lays it out at the shell's sizes: the pieces' boxes,
// pixels on them, and pixels of the window beside them (margins, rounded corners, the gap between
// pill and panel beside the caret), which the pointer passes through.
TEST(WidgetShape, CoversWhatThePageDrawsAndNothingElse) {
  using P = std::pair<int, int>;
  struct Case {
    const char* what;
    WidgetMode mode;
    double width, height;
    bool up;
    pd::Rect box;
    std::vector<P> drawn, beside;
  } cases[] = {
      {"dot: a 40 px circle inset 12", WidgetMode::kDot, 64, 64, false, {12, 12, 40, 40},
       {{32, 32}, {12, 32}, {51, 32}, {32, 12}, {32, 51}}, {{11, 32}, {13, 13}, {50, 50}, {2, 2}, {61, 61}}},
      {"pill: a 441 x 64 bar, fully rounded, in an 8 px margin", WidgetMode::kPill, 457, 80, false, {8, 8, 441, 64},
       {{40, 8}, {228, 71}, {8, 40}, {448, 40}, {228, 40}}, {{4, 40}, {452, 40}, {228, 4}, {228, 75}, {10, 10}, {446, 69}}},
      {"panel below the pill, caret pointing up", WidgetMode::kPanel, 547, 980, false, {8, 8, 531, 948},
       {{273, 40}, {53, 40}, {273, 77}, {273, 85}, {8, 500}, {538, 500}, {273, 955}, {32, 86}},
       {{50, 40}, {497, 40}, {100, 80}, {262, 80}, {285, 80}, {273, 75}, {4, 500}, {8, 86}, {273, 957}, {273, 970}}},
      {"panel above the pill, caret pointing down", WidgetMode::kPanel, 547, 860, true, {8, 23, 531, 829},
       {{273, 820}, {273, 23}, {273, 772}, {273, 781}, {273, 851}, {53, 820}},
       {{273, 20}, {100, 780}, {273, 784}, {50, 820}, {8, 23}}},
      {"activity: pill and panel centred in the wide window", WidgetMode::kActivity, 1153, 1088, false, {311, 8, 531, 1056},
       {{356, 40}, {796, 40}, {576, 77}, {311, 600}, {841, 600}}, {{352, 40}, {800, 40}, {307, 600}, {845, 600}}},
      {"a pill window cut to 300 px: the bar narrows with it", WidgetMode::kPill, 300, 80, false, {8, 8, 284, 64},
       {{8, 40}, {291, 40}}, {{4, 40}, {295, 40}}},
  };
  for (const Case& c : cases) {
    const std::vector<pd::Rect> shape = widget_shape(c.mode, c.width, c.height, c.up);
    EXPECT_EQ(box_of(shape), c.box) << c.what;
    for (auto [x, y] : c.drawn) EXPECT_TRUE(covers(shape, x, y)) << c.what << ": " << x << "," << y << " is drawn";
    for (auto [x, y] : c.beside) EXPECT_FALSE(covers(shape, x, y)) << c.what << ": " << x << "," << y << " is not";
    for (const pd::Rect& r : shape) EXPECT_TRUE(r.width > 0 && r.height > 0) << c.what;
  }
  // The dot's circle: as many pixels as its area, within rounding.
  int area = 0;
  for (const pd::Rect& r : widget_shape(WidgetMode::kDot, 64, 64, false)) area += r.width * r.height;
  EXPECT_NEAR(area, 3.14159 * 20 * 20, 12);
  // A window too small for a panel draws the pill alone, never a negative box.
  EXPECT_EQ(box_of(widget_shape(WidgetMode::kPanel, 64, 64, false)), (pd::Rect{8, 8, 48, 64}));
}

// The widget window "mini" on the in-memory desktop, with its state and the configuration.
struct WidgetWorld {
  explicit WidgetWorld(std::vector<pd::Monitor> monitors = {}) {
    auto b = std::make_unique<pd::FakeBackend>();
    backend = b.get();
    if (!monitors.empty()) backend->set_monitors(std::move(monitors));
    app = std::make_unique<app::DesktopApp>(std::move(b), app::generate_context(app::EMBEDDED_ASSETS), 1);
    EXPECT_TRUE(app->create_window(app->context().config.windows[0]));
  }
  const pd::FakeWindow& mini() const { return *backend->window("mini"); }
  pd::PhysicalPosition position() const { return mini().position; }
  pd::LogicalSize size() const { return mini().size; }
  WidgetState state() const {
    std::lock_guard lock(widget->mutex);
    return widget->state;
  }
  std::string apply(std::string_view name) { return apply_widget_mode(*app, widget, name); }
  std::string last_script() const { return mini().scripts.empty() ? "" : mini().scripts.back(); }

  pd::FakeBackend* backend = nullptr;
  std::unique_ptr<app::DesktopApp> app;
  WidgetHandle widget = std::make_shared<SharedWidget>();
  core::ConfigHandle config = core::make_config_handle(core::default_config());
};

TEST(Widget, ModesFollowTheDocumentedWalkAndTellThePages) {
  WidgetWorld w;
  ASSERT_TRUE(w.app->create_window(app::main_window_settings()));
  place_widget(*w.app, w.widget, w.config);
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1836, 920}));
  EXPECT_EQ(w.size(), (pd::LogicalSize{64, 64}));
  EXPECT_TRUE(w.mini().visible);
  EXPECT_TRUE(w.last_script().empty());  // placing emits nothing

  EXPECT_EQ(w.mini().shape, widget_shape(WidgetMode::kDot, 64, 64, false));

  EXPECT_EQ(w.apply("pill"), "down");
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1443, 920}));
  EXPECT_EQ(w.size(), (pd::LogicalSize{457, 80}));
  EXPECT_EQ(w.mini().shape, widget_shape(WidgetMode::kPill, 457, 80, false));
  EXPECT_TRUE(w.mini().always_on_top);
  EXPECT_FALSE(w.mini().focused);
  EXPECT_EQ(w.last_script(), app::event_script("widget-mode", json{{"mode", "pill"}, {"up", false}}));

  EXPECT_EQ(w.apply("panel"), "up");
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1373, 20}));
  EXPECT_EQ(w.size(), (pd::LogicalSize{547, 980}));
  EXPECT_EQ(w.mini().shape, widget_shape(WidgetMode::kPanel, 547, 980, true));
  EXPECT_TRUE(w.mini().focused);
  EXPECT_EQ(w.state().mode, WidgetMode::kPanel);
  EXPECT_TRUE(w.state().up);
  EXPECT_EQ(w.last_script(), app::event_script("widget-mode", json{{"mode", "panel"}, {"up", true}}));

  // Back to the pill: the anchor comes back 25 pixels left (the clamp's amount).
  EXPECT_EQ(w.apply("pill"), "down");
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1418, 920}));
  EXPECT_FALSE(w.state().up);

  // Names are exact: nothing changes and nothing is told.
  std::size_t scripts = w.mini().scripts.size();
  EXPECT_EQ(w.apply("Panel"), "down");
  EXPECT_EQ(w.apply(""), "down");
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1418, 920}));
  EXPECT_EQ(w.state().mode, WidgetMode::kPill);
  EXPECT_EQ(w.mini().scripts.size(), scripts);

  // A hidden widget changes geometry but stays hidden; surfacing shows it as the panel.
  ASSERT_TRUE(w.app->hide("mini"));
  EXPECT_EQ(w.apply("dot"), "down");
  EXPECT_EQ(w.size(), (pd::LogicalSize{64, 64}));
  EXPECT_FALSE(w.mini().visible);
  EXPECT_EQ(w.apply("panel"), "up");
  EXPECT_FALSE(w.mini().visible);
  surface_widget(*w.app, w.widget, w.config);
  EXPECT_TRUE(w.mini().visible);
  EXPECT_EQ(w.state().mode, WidgetMode::kPanel);
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1373, 20}));  // from the default dot, as above
  // The mode event is the widget's alone: the main window's page hears none of it.
  EXPECT_EQ(w.last_script(), app::event_script("widget-mode", json{{"mode", "panel"}, {"up", true}}));
  EXPECT_TRUE(w.backend->window("main")->scripts.empty());
}

TEST(Widget, ScaleOneAndAHalfConvertsBetweenLogicalAndPhysicalPixels) {
  WidgetWorld w({monitor({0, 0, 1920, 1040}, 1.5)});
  place_widget(*w.app, w.widget, w.config);
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1794, 860}));
  EXPECT_EQ(w.size(), (pd::LogicalSize{64, 64}));
  EXPECT_EQ(w.apply("pill"), "down");
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1205, 860}));
  EXPECT_EQ(w.size(), (pd::LogicalSize{457, 80}));
  EXPECT_EQ(w.apply("panel"), "up");
  EXPECT_EQ(w.position(), (pd::PhysicalPosition{1100, 0}));
  // And back: the pill's corner from the panel's physical edges, within a pixel of rounding.
  EXPECT_EQ(w.apply("pill"), "down");
  EXPECT_EQ(w.position().y, 860);
  EXPECT_NEAR(w.position().x, 1920 - 67.5 - 685.5, 1.0);
}

TEST(Widget, PlacementUsesASavedPositionOnlyWithinTheSlack) {
  const pd::Monitor left = monitor({0, 0, 1920, 1040}, 1);
  const pd::Monitor right = monitor({1920, 0, 1280, 984}, 1, {1920, 0, 1280, 1024});
  struct Case {
    const char* what;
    std::optional<core::WidgetPos> saved;
    pd::PhysicalPosition want;
  } cases[] = {
      {"nothing saved: the default anchor", std::nullopt, {1836, 920}},
      {"5 px beyond the right edge: used (clamped back in)", core::WidgetPos{3205, 500}, {3136, 500}},
      {"9 px beyond every edge: the default anchor", core::WidgetPos{3209, 500}, {1836, 920}},
      {"8 px above the top: used", core::WidgetPos{1000, -8}, {936, 0}},
      {"on the second monitor", core::WidgetPos{3000, 300}, {2936, 300}},
  };
  for (const Case& c : cases) {
    WidgetWorld w({left, right});
    {
      std::lock_guard lock(w.config->mutex);
      w.config->config.widget_pos = c.saved;
    }
    {
      std::lock_guard lock(w.widget->mutex);
      w.widget->state = {WidgetMode::kPanel, true};
    }
    place_widget(*w.app, w.widget, w.config);
    EXPECT_EQ(w.position(), c.want) << c.what;
    EXPECT_EQ(w.size(), (pd::LogicalSize{64, 64})) << c.what;
    EXPECT_EQ(w.state().mode, WidgetMode::kDot) << c.what;
    EXPECT_FALSE(w.state().up) << c.what;
  }
}

TEST(Widget, WithoutTheWindowNothingHappens) {
  auto b = std::make_unique<pd::FakeBackend>();
  app::DesktopApp app(std::move(b), app::generate_context(app::EMBEDDED_ASSETS), 1);
  auto widget = std::make_shared<SharedWidget>();
  EXPECT_EQ(apply_widget_mode(app, widget, WidgetMode::kActivity), "down");
  place_widget(app, widget, core::make_config_handle(core::default_config()));
  EXPECT_EQ(widget->state.mode, WidgetMode::kDot);
  EXPECT_TRUE(app.window_labels().empty());
}

// ---- the commands, through the page's dispatch ----------------------------------------------

void real_widget_plugs(ShellPlugs& p) {
  ShellPlugs real = default_shell_plugs();
  p.place_widget = real.place_widget;
  p.apply_widget_mode = real.apply_widget_mode;
  p.surface_widget = real.surface_widget;
}

std::string ok(const std::string& value) { return R"({"ok":)" + value + "}"; }

TEST(WidgetCommands, ModeAndExpandedDriveTheRealWidget) {
  test::TempHome home;
  test::CommandWorld w(false, core::default_config(), real_widget_plugs);
  ASSERT_TRUE(w.app->create_window(w.app->context().config.windows[0]));
  w.plugs.place_widget(*w.app, *w.state);
  const pd::FakeWindow& mini = *w.backend->window("mini");

  EXPECT_EQ(w.call("set_widget_mode", {{"mode", "pill"}}), ok(R"("down")"));
  EXPECT_EQ(mini.size, (pd::LogicalSize{457, 80}));
  EXPECT_EQ(w.call("set_widget_mode", {{"mode", "panel"}}), ok(R"("up")"));
  EXPECT_EQ(w.call("get_widget_mode"), ok(R"({"composited":true,"mode":"panel","up":true})"));
  EXPECT_EQ(w.call("set_widget_mode", {{"mode", "Panel"}}), ok(R"("down")"));
  EXPECT_EQ(w.call("get_widget_mode"), ok(R"({"composited":true,"mode":"panel","up":true})"));
  EXPECT_EQ(mini.size, (pd::LogicalSize{547, 980}));

  EXPECT_EQ(w.call("set_widget_expanded", {{"expanded", true}}), ok("null"));
  EXPECT_EQ(w.call("get_widget_mode"), ok(R"({"composited":true,"mode":"pill","up":false})"));
  EXPECT_EQ(mini.position, (pd::PhysicalPosition{1418, 920}));
  EXPECT_EQ(w.call("set_widget_expanded", {{"expanded", false}}), ok("null"));
  EXPECT_EQ(w.call("get_widget_mode"), ok(R"({"composited":true,"mode":"dot","up":false})"));
  EXPECT_EQ(mini.size, (pd::LogicalSize{64, 64}));
  EXPECT_NE(w.call("set_widget_expanded", {{"expanded", 1}}).find("\"err\""), std::string::npos);
  EXPECT_EQ(w.call("get_widget_mode"), ok(R"({"composited":true,"mode":"dot","up":false})"));
}

// Without a compositor the page draws nothing translucent: it reads whether the screen shows
// transparency with the mode, and hears each change.
TEST(WidgetCommands, ThePageLearnsWhetherTheScreenShowsTransparency) {
  test::TempHome home;
  test::CommandWorld w(false, core::default_config(), real_widget_plugs);
  ASSERT_TRUE(w.app->create_window(w.app->context().config.windows[0]));
  w.backend->set_composited(false);
  EXPECT_EQ(w.call("get_widget_mode"), ok(R"({"composited":false,"mode":"dot","up":false})"));
  on_compositing(*w.app, true);
  EXPECT_EQ(w.backend->window("mini")->scripts.back(), app::event_script("widget-composited", json{{"composited", true}}));
  on_compositing(*w.app, false);
  EXPECT_EQ(w.backend->window("mini")->scripts.back(), app::event_script("widget-composited", json{{"composited", false}}));
}

// A packaged build names the store its updates come from; a direct install says so.
TEST(WidgetCommands, DistributionNamesThePackagesStore) {
  test::TempHome home;
  struct Case {
    bool packaged;
    std::string kind, want;
  } cases[] = {{false, "", R"("direct")"}, {true, "flatpak", R"("flatpak")"}, {true, "snap", R"("snap")"}, {true, "", R"("store")"}};
  for (const Case& c : cases) {
    test::CommandWorld w(false, core::default_config(), [&](ShellPlugs& p) {
      p.is_packaged = [&] { return c.packaged; };
      p.package_kind = [&] { return c.kind; };
    });
    EXPECT_EQ(w.call("distribution"), ok(c.want)) << c.kind;
  }
}

TEST(MainWindow, BuiltOnDemandBroughtToTheFrontAndBuiltAgainAfterClose) {
  test::TempHome home;
  test::CommandWorld w;
  EXPECT_FALSE(w.app->has_window("main"));  // nothing at start
  EXPECT_EQ(w.call_async("show_main_window"), ok("null"));
  auto check_new = [&](const char* when) {
    const pd::FakeWindow* main = w.backend->window("main");
    ASSERT_NE(main, nullptr) << when;
    EXPECT_EQ(main->settings.title, "Kestrum") << when;
    EXPECT_EQ(main->settings.url, "index.html") << when;
    EXPECT_EQ(main->size, (pd::LogicalSize{420, 620})) << when;
    EXPECT_EQ(main->position, (pd::PhysicalPosition{(1920 - 420) / 2, (1040 - 620) / 2})) << when;  // centred
    EXPECT_TRUE(main->visible && main->focused && !main->minimized) << when;
  };
  check_new("first call");

  // Minimized and unfocused: restored, shown and focused; no second window.
  w.backend->window("main")->minimized = true;
  w.backend->window("main")->focused = false;
  w.backend->window("main")->position = {5, 5};
  EXPECT_EQ(w.call_async("show_main_window"), ok("null"));
  EXPECT_FALSE(w.backend->window("main")->minimized);
  EXPECT_TRUE(w.backend->window("main")->focused);
  EXPECT_EQ(w.backend->window("main")->position, (pd::PhysicalPosition{5, 5}));  // the same window
  std::vector<std::string> labels = w.app->window_labels();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "main"), 1);

  ASSERT_TRUE(w.app->close("main"));
  EXPECT_EQ(w.call_async("show_main_window"), ok("null"));
  check_new("after close");

  // A build that fails: one log line, the answer is still null, no window.
  ASSERT_TRUE(w.app->close("main"));
  w.backend->set_create_failure("the display went away");
  EXPECT_EQ(w.call_async("show_main_window"), ok("null"));
  EXPECT_FALSE(w.app->has_window("main"));
  EXPECT_EQ(test::log_messages(home), "main window: the display went away\n");
}

}  // namespace
}  // namespace kestrum::shell
