// The GTK backend itself in this process, on a private Xvfb: windows created hidden, physical and
// logical pixels at GDK scales 1 and 2, monitors and work areas, close requests, the tray, the
// loop's post from another thread and geometry reads under a window manager. Every test runs in a
// process of its own (GTK starts once).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/context.h"
#include "core/panic.h"
#include "platform/desktop/backend.h"
#include "support/env.h"
#include "support/fresh_process.h"
#include "support/xvfb.h"

namespace kestrum::platform::desktop {
namespace {

class GtkBackendTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // GTK keeps its first display and scale for the life of the process.
    if ((elsewhere_ = test::ran_in_fresh_process())) return;
    xvfb_ = test::Xvfb::start();
    if (!xvfb_) GTEST_SKIP() << test::Xvfb::kNotInstalled;
    env_.set("DISPLAY", xvfb_->display());
    env_.set("GDK_SCALE", std::to_string(GetParam()));
    env_.set("NO_AT_BRIDGE", "1");
    auto b = open_display_backend(BackendOptions{"KestrumTest", false});
    ASSERT_TRUE(b) << b.error_text();
    backend_ = std::move(*b);
  }

  // Runs `body` at the ready moment on the UI thread; the loop then ends.
  void on_ready(std::function<void(Backend&)> body) {
    int code = backend_->run([&] {
      body(*backend_);
      backend_->quit(0);
    });
    EXPECT_EQ(code, 0);
  }

  // Lets the loop run (X events arrive) until `done` holds or about three seconds passed, then
  // runs `then` on the UI thread.
  void poll(std::function<bool()> done, std::function<void()> then, int left = 3000) {
    backend_->post([this, done, then, left] {
      if (done() || left == 0) {
        then();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      poll(done, then, left - 1);
    });
  }

  bool elsewhere_ = false;  // the test ran in a fresh process
  test::ScopedEnv env_;
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<Backend> backend_;
};

TEST_P(GtkBackendTest, WindowsStartHiddenAndConvertPixelsWithTheScale) {
  if (elsewhere_) return;
  const double scale = GetParam();
  Backend& b = *backend_;
  std::optional<PhysicalPosition> moved;
  BackendHooks hooks;
  hooks.on_window_event = [&](const std::string&, const WindowEvent& e) {
    if (e.kind == WindowEventKind::kMoved) moved = e.position;
    return false;
  };
  b.set_hooks(hooks);
  auto placed = [&] {
    auto size = b.outer_size("mini");
    auto pos = b.outer_position("mini");
    auto inner = b.inner_size("mini");
    return size && pos && inner && *size == to_physical({457, 80}, scale) && *inner == *size &&
           *pos == PhysicalPosition{800, 400} && moved == PhysicalPosition{800, 400};
  };
  int code = b.run([&] {
    WindowSettings mini = app::generate_context(app::EmbeddedAssets{}).config.windows[0];
    ASSERT_TRUE(b.create_window(mini, ""));
    EXPECT_FALSE(b.create_window(mini, "").ok());
    EXPECT_FALSE(*b.is_visible("mini"));
    EXPECT_EQ(*b.scale_factor("mini"), scale);
    EXPECT_EQ(*b.inner_size("mini"), to_physical({64, 64}, scale));

    auto monitors = b.available_monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    EXPECT_EQ((*monitors)[0].bounds, (Rect{0, 0, 1600, 900}));
    EXPECT_EQ((*monitors)[0].scale_factor, scale);

    ASSERT_TRUE(b.show("mini"));
    ASSERT_TRUE(b.set_position("mini", {800, 400}));
    ASSERT_TRUE(b.set_size("mini", {457, 80}));
    poll(placed, [&] {
      EXPECT_TRUE(*b.is_visible("mini"));
      EXPECT_EQ(*b.outer_size("mini"), to_physical({457, 80}, scale));
      EXPECT_EQ(*b.outer_position("mini"), (PhysicalPosition{800, 400}));
      EXPECT_EQ(moved, (PhysicalPosition{800, 400}));  // the move event carries physical pixels
      auto current = b.current_monitor("mini");
      EXPECT_TRUE(current && current->has_value());
      if (current && *current) {
        EXPECT_EQ((*current)->bounds, (Rect{0, 0, 1600, 900}));
      }
      EXPECT_EQ(*b.inner_size("mini"), to_physical({457, 80}, scale));  // no frame: inner is outer
      EXPECT_TRUE(b.hide("mini"));
      EXPECT_FALSE(*b.is_visible("mini"));
      b.quit(0);
    });
  });
  EXPECT_EQ(code, 0);
}

TEST_P(GtkBackendTest, CloseRequestsGoThroughTheHookAndTheTrayTakesItsItems) {
  if (elsewhere_) return;
  std::vector<std::pair<std::string, WindowEventKind>> events;
  BackendHooks hooks;
  hooks.on_window_event = [&](const std::string& label, const WindowEvent& e) {
    events.emplace_back(label, e.kind);
    return label == "mini";  // the widget stays
  };
  backend_->set_hooks(hooks);
  on_ready([&](Backend& b) {
    WindowSettings w = app::main_window_settings();
    ASSERT_TRUE(b.create_window(w, ""));
    w.label = "mini";
    ASSERT_TRUE(b.create_window(w, ""));
    ASSERT_TRUE(b.destroy_window("main"));
    EXPECT_FALSE(b.is_visible("main").ok());
    EXPECT_TRUE(b.create_window(app::main_window_settings(), ""));  // the label is free again

    const app::DefaultIcon& icon = app::default_window_icon();
    TraySpec tray{"kestrum-test", "Starting", std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), 32,
                  {{"today", "Today: 0s", false}, {"", "", true}, {"open", "Open", true}, {"quit", "Quit", true}}};
    ASSERT_TRUE(b.tray_create(tray));
    EXPECT_FALSE(b.tray_create(tray).ok());
    EXPECT_TRUE(b.tray_set_item_text("today", "Today: 5m"));
    EXPECT_TRUE(b.tray_set_item_enabled("open", false));
    EXPECT_TRUE(b.tray_insert_item(0, {"update", "Restart to update", true}));
    EXPECT_TRUE(b.tray_set_title("Tracking"));
    EXPECT_FALSE(b.tray_set_item_text("nope", "x").ok());
  });
  bool destroyed = false;
  for (const auto& [label, kind] : events) destroyed |= label == "main" && kind == WindowEventKind::kDestroyed;
  EXPECT_TRUE(destroyed);
}

TEST_P(GtkBackendTest, PostFromAnotherThreadRunsOnTheLoopAndFailsAfterIt) {
  if (elsewhere_) return;
  std::thread::id ui;
  bool ran_on_ui = false;
  int code = backend_->run([&] {
    ui = std::this_thread::get_id();
    EXPECT_TRUE(backend_->on_ui_thread());
    auto t = core::spawn_thread([&] {
      EXPECT_FALSE(backend_->on_ui_thread());
      backend_->post([&] {
        ran_on_ui = std::this_thread::get_id() == ui;
        backend_->quit(4);
      });
    });
    if (t) t->detach();
  });
  EXPECT_EQ(code, 4);
  EXPECT_TRUE(ran_on_ui);
  EXPECT_FALSE(backend_->post([] {}));
}

// A window manager applies a move or resize when it gets to it: a read right after a change
// answers the change, before and after the window manager applied it, with a frame and without.
TEST_P(GtkBackendTest, UnderAWindowManagerAReadAnswersTheLastChangeAtOnce) {
  if (elsewhere_) return;
  if (!xvfb_->start_window_manager()) {
    if (!HasFatalFailure()) GTEST_SKIP() << test::Xvfb::kNoWindowManager;
    return;
  }
  const double scale = GetParam();
  Backend& b = *backend_;
  // What an X client sees of the window named `title`: "x,y wxh".
  auto on_screen = [&](const std::string& title) {
    const std::string info = xvfb_->run("xwininfo", {"-name", title}).out;
    auto field = [&](const std::string& name) {
      const std::size_t at = info.find(name + ":");
      return at == std::string::npos ? std::string("?") : std::to_string(std::atoi(info.c_str() + at + name.size() + 1));
    };
    return field("Absolute upper-left X") + "," + field("Absolute upper-left Y") + " " + field("Width") + "x" +
           field("Height");
  };
  const PhysicalSize pill = to_physical({457, 80}, scale);
  const std::string pill_on_screen = "200,100 " + std::to_string(pill.width) + "x" + std::to_string(pill.height);
  int code = b.run([&] {
    ASSERT_TRUE(b.create_window(app::generate_context(app::EmbeddedAssets{}).config.windows[0], ""));
    ASSERT_TRUE(b.set_position("mini", {600, 300}));
    ASSERT_TRUE(b.set_size("mini", {64, 64}));
    ASSERT_TRUE(b.show("mini"));
    EXPECT_EQ(*b.outer_position("mini"), (PhysicalPosition{600, 300}));
    EXPECT_EQ(*b.outer_size("mini"), to_physical({64, 64}, scale));
    ASSERT_TRUE(b.set_position("mini", {200, 100}));
    ASSERT_TRUE(b.set_size("mini", {457, 80}));
    EXPECT_EQ(*b.outer_position("mini"), (PhysicalPosition{200, 100}));
    EXPECT_EQ(*b.outer_size("mini"), pill);
    // A framed window: its frame counts in the outer size, also right after a resize.
    WindowSettings main = app::main_window_settings();
    main.width = 300;
    main.height = 200;
    ASSERT_TRUE(b.create_window(main, ""));
    ASSERT_TRUE(b.show("main"));
    auto framed = [&] {
      auto outer = b.outer_size("main");
      auto inner = b.inner_size("main");
      return outer && inner && outer->height > inner->height && on_screen("Kestrum widget") == pill_on_screen;
    };
    poll(framed, [&] {
      EXPECT_EQ(on_screen("Kestrum widget"), pill_on_screen);
      EXPECT_EQ(*b.outer_position("mini"), (PhysicalPosition{200, 100}));
      EXPECT_EQ(*b.outer_size("mini"), pill);
      const PhysicalSize outer = *b.outer_size("main"), inner = *b.inner_size("main");
      ASSERT_GT(outer.height, inner.height) << "the window manager framed the main window";
      ASSERT_TRUE(b.set_size("main", {320, 240}));
      const PhysicalSize asked = to_physical({320, 240}, scale);
      const PhysicalSize want{asked.width + outer.width - inner.width, asked.height + outer.height - inner.height};
      EXPECT_EQ(*b.outer_size("main"), want);
      poll([&b, asked] { return *b.inner_size("main") == asked; }, [&b, asked, want] {
        EXPECT_EQ(*b.inner_size("main"), asked);
        EXPECT_EQ(*b.outer_size("main"), want);
        b.quit(0);
      });
    });
  });
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GtkBackendTest, ::testing::Values(1, 2));

}  // namespace
}  // namespace kestrum::platform::desktop
