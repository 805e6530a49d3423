// The application over the in-memory backend: the ready moment, the window registry, geometry at
// scales 1, 1.5 and 2, window and stop events, exit and restart codes, UI-thread calls, events to
// the pages and navigation.
#include "app/desktop_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/panic.h"
#include "fake_app.h"

namespace kestrum::app {
namespace {

namespace pd = platform::desktop;
using nlohmann::json;
using test::FakeApp;

TEST(DesktopApp, ReadyCreatesTheConfiguredWindowHiddenThenRunsSetup) {
  FakeApp f;
  bool setup_ran = false;
  f.app->on_setup([&](DesktopApp& a) -> Status {
    setup_ran = true;
    const pd::FakeWindow* mini = f.backend->window("mini");
    EXPECT_NE(mini, nullptr);
    if (mini == nullptr) return {};
    EXPECT_FALSE(mini->visible);
    EXPECT_FALSE(mini->settings.decorations);
    EXPECT_TRUE(mini->settings.transparent);
    EXPECT_TRUE(mini->always_on_top);
    EXPECT_TRUE(mini->settings.skip_taskbar);
    EXPECT_EQ(mini->settings.url, "index.html");
    EXPECT_NE(mini->init_script.find("label: \"mini\""), std::string::npos);
    EXPECT_EQ(a.window_labels(), std::vector<std::string>{"mini"});
    // Every window carries the application's icon, the main window built later too.
    const DefaultIcon& icon = default_window_icon();
    const pd::RgbaImage want{icon.width, icon.height, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end())};
    EXPECT_EQ(mini->icon, want);
    EXPECT_TRUE(a.create_window(main_window_settings()));
    EXPECT_EQ(f.backend->window("main")->icon, want);
    a.exit(0);
    return {};
  });
  RunOutcome out = f.app->run();
  EXPECT_TRUE(setup_ran);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_FALSE(out.restart);
}

TEST(DesktopApp, RegistryRefusesADuplicateLabelAndFreesAClosedOne) {
  FakeApp f;
  ASSERT_TRUE(f.app->create_window(main_window_settings()));
  Status again = f.app->create_window(main_window_settings());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error_text(), "a window labelled main already exists");
  EXPECT_FALSE(f.app->create_window(pd::WindowSettings{}));  // no label

  // The shell keeps the widget when its close is asked for and lets the main window go.
  f.app->on_window_event([](DesktopApp& a, const std::string& label, const pd::WindowEvent& e) {
    if (e.kind != pd::WindowEventKind::kCloseRequested || label == "main") return false;
    (void)a.hide(label);
    return true;
  });
  pd::WindowSettings mini = main_window_settings();
  mini.label = "mini";
  ASSERT_TRUE(f.app->create_window(mini));
  ASSERT_TRUE(f.app->show("mini"));
  f.backend->request_close("mini");
  EXPECT_TRUE(f.app->has_window("mini"));
  EXPECT_FALSE(*f.app->is_visible("mini"));
  f.backend->request_close("main");
  EXPECT_FALSE(f.app->has_window("main"));
  EXPECT_EQ(f.app->show("main").error_text(), "no window labelled main");
  EXPECT_TRUE(f.app->create_window(main_window_settings()));  // built again on demand
}

TEST(DesktopApp, ShowUnminimizeFocusAndVisibility) {
  FakeApp f;
  ASSERT_TRUE(f.app->create_window(main_window_settings()));
  pd::FakeWindow* w = f.backend->window("main");
  w->minimized = true;
  EXPECT_TRUE(f.app->show("main"));
  EXPECT_TRUE(f.app->unminimize("main"));
  EXPECT_TRUE(f.app->set_focus("main"));
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);
  EXPECT_TRUE(*f.app->is_visible("main"));
  EXPECT_TRUE(f.app->hide("main"));
  EXPECT_FALSE(*f.app->is_visible("main"));
  EXPECT_TRUE(f.app->close("main"));
  EXPECT_FALSE(f.app->is_visible("main").ok());
}

TEST(Geometry, ConversionsAtScalesOneOneAndAHalfAndTwo) {
  struct Case {
    double scale;
    pd::LogicalSize logical;
    pd::PhysicalSize physical;
  };
  for (const Case& c : {Case{1.0, {64, 64}, {64, 64}}, Case{1.5, {64, 64}, {96, 96}}, Case{2.0, {64, 64}, {128, 128}},
                        Case{1.5, {457, 80}, {686, 120}}, Case{1.5, {547, 980}, {821, 1470}}, Case{2.0, {420.5, 620}, {841, 1240}}}) {
    EXPECT_EQ(pd::to_physical(c.logical, c.scale), c.physical) << c.scale;
    pd::LogicalSize back = pd::to_logical(c.physical, c.scale);
    EXPECT_NEAR(back.width, c.logical.width, 0.5 / c.scale + 1e-9) << c.scale;
    EXPECT_NEAR(back.height, c.logical.height, 0.5 / c.scale + 1e-9) << c.scale;
  }
  EXPECT_EQ(pd::round_to_i32(-2.5), -3);
  EXPECT_EQ(pd::round_to_i32(1e12), 2147483647);
  EXPECT_EQ(pd::round_to_i32(-1e12), -2147483647 - 1);
}

TEST(Geometry, WindowSizesFollowTheMonitorItIsOn) {
  FakeApp f;
  // Three monitors side by side at scales 1, 1.5 and 2.
  f.backend->set_monitors({pd::Monitor{"one", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                           pd::Monitor{"one-and-a-half", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1560}, 1.5},
                           pd::Monitor{"two", {4800, 0, 3840, 2160}, {4800, 0, 3840, 2080}, 2.0}});
  pd::WindowSettings w = generate_context(EMBEDDED_ASSETS).config.windows[0];
  ASSERT_TRUE(f.app->create_window(w));
  for (auto [x, scale, name] : {std::tuple<int, double, const char*>{100, 1.0, "one"},
                                {2000, 1.5, "one-and-a-half"},
                                {5000, 2.0, "two"}}) {
    ASSERT_TRUE(f.app->set_position("mini", {x, 10}));
    EXPECT_EQ(*f.app->scale_factor("mini"), scale);
    auto m = f.app->current_monitor("mini");
    ASSERT_TRUE(m && m->has_value());
    EXPECT_EQ((*m)->name, name);
    ASSERT_TRUE(f.app->set_size("mini", {457, 80}));
    auto outer = f.app->outer_size("mini");
    ASSERT_TRUE(outer);
    EXPECT_EQ(*outer, pd::to_physical({457, 80}, scale));
    auto logical = f.app->logical_size("mini");
    ASSERT_TRUE(logical);
    EXPECT_NEAR(logical->width, 457, 0.5);
    EXPECT_EQ(*f.app->outer_position("mini"), (pd::PhysicalPosition{x, 10}));
  }
  auto all = f.app->available_monitors();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[1].work_area, (pd::Rect{1920, 0, 2880, 1560}));
}

TEST(DesktopApp, WindowEventsReachTheHookWithPhysicalPositions) {
  FakeApp f;
  std::vector<std::pair<std::string, pd::WindowEvent>> seen;
  f.app->on_window_event([&](DesktopApp&, const std::string& label, const pd::WindowEvent& e) {
    seen.emplace_back(label, e);
    return false;
  });
  ASSERT_TRUE(f.app->create_window(main_window_settings()));
  f.backend->user_move("main", {-300, 40});
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first, "main");
  EXPECT_EQ(seen.back().second.kind, pd::WindowEventKind::kMoved);
  EXPECT_EQ(seen.back().second.position, (pd::PhysicalPosition{-300, 40}));
  f.backend->request_close("main");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2].second.kind, pd::WindowEventKind::kCloseRequested);
  EXPECT_EQ(seen.back().second.kind, pd::WindowEventKind::kDestroyed);
}

TEST(DesktopApp, ExitAndRestartCodesFromAnyThread) {
  struct Case {
    std::function<void(DesktopApp&, pd::FakeBackend&)> end;
    int code;
    bool restart;
  };
  std::vector<Case> cases = {
      {[](DesktopApp& a, pd::FakeBackend&) { a.exit(0); }, 0, false},
      {[](DesktopApp& a, pd::FakeBackend&) { a.exit(7); }, 7, false},
      {[](DesktopApp& a, pd::FakeBackend&) { a.restart(); }, kRestartExitCode, true},
      {[](DesktopApp& a, pd::FakeBackend&) { a.exit(kRestartExitCode); }, kRestartExitCode, true},
      {[](DesktopApp&, pd::FakeBackend& b) { b.raise_signal("SIGTERM"); }, 0, false},
      {[](DesktopApp&, pd::FakeBackend& b) { b.raise_signal("SIGHUP"); }, 0, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FakeApp f;
    int exit_hook_code = -1;
    bool loop_ended_in_hook = false;
    f.app->on_exit([&](DesktopApp& a, int code) {
      exit_hook_code = code;
      loop_ended_in_hook = a.loop_ended();
    });
    f.app->on_setup([&, i](DesktopApp& a) -> Status {
      if (i % 2 == 0) {
        cases[i].end(a, *f.backend);  // from the UI thread
      } else {
        auto t = core::spawn_thread([&a, &f, &c = cases[i]] { c.end(a, *f.backend); });
        if (t) (void)t->join();  // from another thread
      }
      return {};
    });
    RunOutcome out = f.app->run();
    EXPECT_EQ(out.exit_code, cases[i].code) << i;
    EXPECT_EQ(out.restart, cases[i].restart) << i;
    EXPECT_EQ(exit_hook_code, cases[i].code) << i;
    EXPECT_TRUE(loop_ended_in_hook) << i;
  }
}

TEST(DesktopApp, PostAndWaitRunsOnTheUiThreadAndFailsFastOnceTheLoopEnded) {
  FakeApp f;
  std::thread::id ui;
  Result<int> from_worker = make_error("not run");
  f.app->on_setup([&](DesktopApp& a) -> Status {
    ui = std::this_thread::get_id();
    auto t = core::spawn_thread([&] {
      from_worker = a.post_and_wait([&] {
        EXPECT_EQ(std::this_thread::get_id(), ui);
        return 42;
      });
      // A window operation from a worker thread is carried out on the UI thread too.
      EXPECT_TRUE(a.show("mini"));
      a.exit(0);
    });
    if (t) t->detach();
    return {};
  });
  (void)f.app->run();
  ASSERT_TRUE(from_worker) << from_worker.error_text();
  EXPECT_EQ(*from_worker, 42);
  EXPECT_TRUE(f.backend->window("mini")->visible);

  // After the end every call from another thread fails at once instead of waiting.
  Result<int> late = make_error("not run");
  auto t = core::spawn_thread([&] { late = f.app->post_and_wait([] { return 1; }); });
  ASSERT_TRUE(t);
  (void)t->join();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error_text(), "the event loop has ended");
  EXPECT_FALSE(f.app->post([] {}));
}

TEST(DesktopApp, AWaiterIsReleasedWhenTheLoopEndsBeforeItsCallRan) {
  FakeApp f;
  std::atomic<bool> released{false};
  Result<int> waited = make_error("not run");
  f.app->on_setup([&](DesktopApp& a) -> Status {
    // The UI thread is busy quitting while the worker's call is still queued.
    auto t = core::spawn_thread([&] {
      waited = a.post_and_wait([] { return 5; });
      released = true;
    });
    if (t) t->detach();
    while (f.backend->pending_tasks() == 0) std::this_thread::yield();
    f.backend->quit(0);
    return {};
  });
  (void)f.app->run();
  for (int i = 0; i < 2000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(released);
  EXPECT_FALSE(waited);
}

TEST(DesktopApp, ASetupErrorEndsTheProgramByAPanic) {
  EXPECT_EXIT(
      {
        core::install_terminate_handler();
        FakeApp f;
        f.app->on_setup([](DesktopApp&) -> Status { return make_error("no tray"); });
        // A panic that leaves the main thread ends the process through the terminate handler.
        try {
          (void)f.app->run();
        } catch (...) {
          std::terminate();
        }
      },
      ::testing::ExitedWithCode(101), "no tray");
}

// The page parses the event's JSON text; the text travels inside a string literal.
json delivered_event(const std::string& script) {
  std::string prefix = "window.__KESTRUM_IPC__ && window.__KESTRUM_IPC__.__deliver(";
  EXPECT_TRUE(script.starts_with(prefix)) << script;
  std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  return json::parse(json::parse(literal).get<std::string>());
}

TEST(DesktopApp, EventsGoToOneWindowOrAllAsJsonText) {
  FakeApp f;
  ASSERT_TRUE(f.app->create_window(main_window_settings()));
  pd::WindowSettings mini = main_window_settings();
  mini.label = "mini";
  ASSERT_TRUE(f.app->create_window(mini));
  json hostile = {{"mode", "pill\"); alert(1); (\""}, {"text", "</script>\u2028\xff"}, {"up", true}};
  ASSERT_TRUE(f.app->emit_to("mini", "widget-mode", hostile));
  ASSERT_EQ(f.backend->window("mini")->scripts.size(), 1u);
  EXPECT_TRUE(f.backend->window("main")->scripts.empty());
  json got = delivered_event(f.backend->window("mini")->scripts[0]);
  EXPECT_EQ(got["event"], "widget-mode");
  EXPECT_EQ(got["payload"]["mode"], hostile["mode"]);
  EXPECT_EQ(got["payload"]["text"], "</script>\u2028\xef\xbf\xbd");  // invalid UTF-8 replaced
  // Nothing but ASCII reaches the script text.
  for (char c : f.backend->window("mini")->scripts[0]) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  ASSERT_TRUE(f.app->emit("tick", 3));
  EXPECT_EQ(delivered_event(f.backend->window("main")->scripts.back())["payload"], 3);
  EXPECT_EQ(delivered_event(f.backend->window("mini")->scripts.back())["event"], "tick");
  EXPECT_EQ(f.app->emit_to("nowhere", "tick", 1).error_text(), "no window labelled nowhere");
}

TEST(DesktopApp, NavigationOutsideTheOriginOpensOnlyUserLinksToTheWeb) {
  FakeApp f;
  struct Case {
    std::string uri;
    pd::NavigationKind kind;
    bool opened;
  };
  for (const Case& c : {Case{"https://kestrum.example/help", pd::NavigationKind::kLinkClicked, true},
                        Case{"mailto:someone@kestrum.example", pd::NavigationKind::kNewWindow, true},
                        Case{"https://kestrum.example/", pd::NavigationKind::kOther, false},
                        Case{"javascript:alert(1)", pd::NavigationKind::kLinkClicked, false},
                        Case{"file:///etc/passwd", pd::NavigationKind::kLinkClicked, false},
                        Case{"ftp://files.example/x", pd::NavigationKind::kNewWindow, false},
                        Case{"http://", pd::NavigationKind::kLinkClicked, false}}) {
    std::size_t before = f.backend->opened_urls().size();
    f.backend->page_navigates("mini", c.uri, c.kind);
    EXPECT_EQ(f.backend->opened_urls().size() - before, c.opened ? 1u : 0u) << c.uri;
  }
  EXPECT_TRUE(f.app->open_url("tel:030123"));
  EXPECT_FALSE(f.app->open_url("tel:+4930123"));  // the rule wants a word character first
  EXPECT_EQ(f.app->open_url("file:///etc/passwd").error_text(),
            "refused to open file:///etc/passwd: not a web, mail or phone address");
  f.backend->set_open_url_failure("no default browser");
  EXPECT_EQ(f.app->open_url("https://kestrum.example").error_text(), "no default browser");
}

TEST(DesktopApp, TheOwnOriginIsServedFromTheEmbeddedAssetsWithThePolicy) {
  FakeApp f;
  auto r = f.backend->request_asset("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_TRUE(r.headers[0].second.starts_with(f.app->context().config.csp + "; script-src 'self' 'sha256-"));
}

}  // namespace
}  // namespace kestrum::app
