// The page bridge: messages read into calls, the program's commands (sync and async) and the
// framework commands behind the access table, and every bad input answered with an error text.
#include <gtest/gtest.h>

#include <thread>

#include "app/commands.h"
#include "app/desktop_app.h"
#include "core/panic.h"
#include "fake_app.h"

namespace kestrum::app {
namespace {

namespace pd = platform::desktop;
using nlohmann::json;
using test::FakeApp;

constexpr const char* kOwn = "kestrum://localhost";

json reply(const std::string& text) { return json::parse(text); }

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f.app->commands().add_sync("set_tracking", {"on"}, [this](const CommandCall& c) -> CommandResult {
      auto on = arg_bool(c, "on");
      if (!on) return on.error();
      tracking = *on;
      return json{{"tracking", *on}, {"from", c.label}};
    }));
    ASSERT_TRUE(f.app->commands().add_sync("pause_tracking", {"minutes"}, [this](const CommandCall& c) -> CommandResult {
      auto minutes = arg_opt_u32(c, "minutes");
      if (!minutes) return minutes.error();
      paused_for = minutes->value_or(0);
      return json(nullptr);
    }));
    ASSERT_TRUE(f.app->commands().add_sync("session_detail", {"sinceMs", "haveIcons"}, [](const CommandCall& c) -> CommandResult {
      auto since = arg_opt_i64(c, "sinceMs");
      if (!since) return since.error();
      auto icons = arg_opt_string_list(c, "haveIcons");
      if (!icons) return icons.error();
      return json{{"since", since->value_or(-1)}, {"icons", icons->value_or(std::vector<std::string>{}).size()}};
    }));
    pd::WindowSettings main = main_window_settings();
    ASSERT_TRUE(f.app->create_window(main));
    main.label = "mini";
    ASSERT_TRUE(f.app->create_window(main));
    main.label = "other";
    ASSERT_TRUE(f.app->create_window(main));
  }

  json send(const std::string& label, const std::string& text, const std::string& origin = kOwn) {
    std::size_t before = f.backend->replies.size();
    f.backend->page_sends(label, origin, text);
    EXPECT_EQ(f.backend->replies.size(), before + 1) << text;
    return f.backend->replies.size() > before ? reply(f.backend->replies.back()) : json();
  }

  json call(const std::string& label, const std::string& cmd, const json& args) {
    return send(label, json{{"cmd", cmd}, {"args", args}}.dump());
  }

  FakeApp f;
  bool tracking = false;
  std::uint32_t paused_for = 12345;
};

TEST_F(Dispatch, ASyncCommandAnswersOnceWithItsValue) {
  EXPECT_EQ(call("mini", "set_tracking", {{"on", true}}), (json{{"ok", {{"tracking", true}, {"from", "mini"}}}}));
  EXPECT_TRUE(tracking);
  // Every window may call the program's own commands, whatever its label.
  EXPECT_EQ(call("other", "set_tracking", {{"on", false}})["ok"]["from"], "other");
  EXPECT_EQ(call("main", "pause_tracking", json::object()), (json{{"ok", nullptr}}));
  EXPECT_EQ(paused_for, 0u);
  EXPECT_EQ(send("main", R"({"cmd":"pause_tracking","args":{"minutes":null}})"), (json{{"ok", nullptr}}));
  EXPECT_EQ(send("main", R"({"cmd":"pause_tracking"})"), (json{{"ok", nullptr}}));
  EXPECT_EQ(call("main", "session_detail", {{"sinceMs", -5}, {"haveIcons", {"a", "b"}}}),
            (json{{"ok", {{"since", -5}, {"icons", 2}}}}));
}

TEST_F(Dispatch, BadInputIsAnsweredWithATextAndRunsNothing) {
  struct Case {
    std::string message;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not json", "message is not JSON"},
      {"", "message is not JSON"},
      {"[1,2]", "message is not a command call"},
      {R"({"args":{}})", "message names no command"},
      {R"({"cmd":42})", "message names no command"},
      {R"({"cmd":"nope","args":{}})", "unknown command nope"},
      {R"({"cmd":"Set_tracking","args":{"on":true}})", "unknown command Set_tracking"},
      {R"({"cmd":"set_tracking","args":[true]})", "command set_tracking: arguments must be a map, found sequence"},
      {R"({"cmd":"set_tracking","args":{}})", "command set_tracking: missing required argument \"on\""},
      {R"({"cmd":"set_tracking","args":{"on":null}})", "command set_tracking: missing required argument \"on\""},
      {R"({"cmd":"set_tracking","args":{"on":1}})", "command set_tracking: argument \"on\" must be a boolean, found integer `1`"},
      {R"({"cmd":"set_tracking","args":{"on":"yes"}})", "command set_tracking: argument \"on\" must be a boolean, found string"},
      {R"({"cmd":"set_tracking","args":{"on":true,"as":"root"}})", "command set_tracking: unexpected argument \"as\""},
      {R"({"cmd":"pause_tracking","args":{"minutes":-5}})",
       "command pause_tracking: argument \"minutes\" must be an unsigned 32-bit integer, found integer `-5`"},
      {R"({"cmd":"pause_tracking","args":{"minutes":2.5}})",
       "command pause_tracking: argument \"minutes\" must be an unsigned 32-bit integer, found floating point `2.5`"},
      {R"({"cmd":"pause_tracking","args":{"minutes":4294967296}})",
       "command pause_tracking: argument \"minutes\" must be an unsigned 32-bit integer, found integer `4294967296`"},
      {R"({"cmd":"session_detail","args":{"haveIcons":["a",1]}})",
       "command session_detail: argument \"haveIcons\" must be a sequence of strings, found integer `1`"},
      {R"({"cmd":"session_detail","args":{"sinceMs":{}}})",
       "command session_detail: argument \"sinceMs\" must be an integer, found map"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send("mini", c.message), (json{{"err", c.error}})) << c.message;
  }
  EXPECT_FALSE(tracking);
  EXPECT_EQ(paused_for, 12345u);

  std::string huge = R"({"cmd":"set_tracking","args":{"on":true,"pad":")" + std::string(kMaxPageMessageBytes, 'x') + "\"}}";
  EXPECT_EQ(send("mini", huge), (json{{"err", "message too large"}}));
  // A page of another origin gets none of the program's commands.
  EXPECT_EQ(send("mini", R"({"cmd":"set_tracking","args":{"on":true}})", "https://evil.example"),
            (json{{"err", "Command set_tracking not allowed from origin https://evil.example"}}));
  EXPECT_FALSE(tracking);
}

TEST_F(Dispatch, FrameworkCommandsPassTheAccessTableFirst) {
  EXPECT_EQ(call("mini", "plugin:app|version", json::object()), (json{{"ok", "0.3.11"}}));
  EXPECT_EQ(call("main", "plugin:app|name", json::object()), (json{{"ok", "Kestrum"}}));
  EXPECT_EQ(call("other", "plugin:app|version", json::object()),
            (json{{"err", "Command plugin:app|version not allowed by ACL"}}));
  EXPECT_EQ(send("mini", R"({"cmd":"plugin:app|version"})", "https://evil.example"),
            (json{{"err", "Command plugin:app|version not allowed by ACL"}}));
  EXPECT_EQ(call("main", "plugin:window|hide", json::object()),
            (json{{"err", "Command plugin:window|hide not allowed by ACL"}}));
  EXPECT_EQ(call("mini", "plugin:updater|check", json::object()),
            (json{{"err", "Command plugin:updater|check not allowed by ACL"}}));
  // Granted but not built here: a clear error.
  EXPECT_EQ(call("mini", "plugin:menu|new", json::object()),
            (json{{"err", "command plugin:menu|new is not available on this platform"}}));
  EXPECT_EQ(call("mini", "plugin:window|start_dragging", json::object()), (json{{"ok", nullptr}}));
  EXPECT_EQ(f.backend->window("mini")->drags, 1);
}

TEST_F(Dispatch, APageDragsItsOwnWindowOnly) {
  // The frontend names its own window, as it does from both pages.
  EXPECT_EQ(call("mini", "plugin:window|start_dragging", {{"label", "mini"}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(call("main", "plugin:window|start_dragging", {{"label", "main"}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(call("main", "plugin:window|start_dragging", {{"label", nullptr}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(f.backend->window("mini")->drags, 1);
  EXPECT_EQ(f.backend->window("main")->drags, 2);
  // Another window's label moves nothing.
  EXPECT_EQ(call("mini", "plugin:window|start_dragging", {{"label", "main"}}),
            (json{{"err", "command plugin:window|start_dragging: window mini may drag only itself, not main"}}));
  EXPECT_EQ(call("mini", "plugin:window|start_dragging", {{"label", 7}}),
            (json{{"err", "command plugin:window|start_dragging: argument \"label\" must be a string, found integer `7`"}}));
  EXPECT_EQ(call("mini", "plugin:window|start_dragging", {{"label", "mini"}, {"x", 1}}),
            (json{{"err", "command plugin:window|start_dragging: unexpected argument \"x\""}}));
  EXPECT_EQ(f.backend->window("mini")->drags, 1);
  EXPECT_EQ(f.backend->window("main")->drags, 2);
}

TEST_F(Dispatch, ShellOpenTakesOnlyWebMailAndPhoneAddresses) {
  for (std::string target : {"https://kestrum.example/download#extension", "http://x.example", "mailto:me@x.example",
                             "tel:030123"}) {
    EXPECT_EQ(call("mini", "plugin:shell|open", {{"path", target}}), (json{{"ok", nullptr}})) << target;
  }
  for (std::string target : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "https://", "http:// x",
                             "mailto:", "$(reboot)", "kestrum://localhost/"}) {
    EXPECT_EQ(call("main", "plugin:shell|open", {{"path", target}}),
              (json{{"err", "refused to open the address: only mailto, tel, http and https addresses are opened"}}))
        << target;
  }
  EXPECT_EQ(call("main", "plugin:shell|open", {{"path", "https://x.example"}, {"with", "firefox"}}),
            (json{{"err", "opening with a chosen program is not supported"}}));
  EXPECT_EQ(f.backend->opened_urls().size(), 4u);
  f.backend->set_open_url_failure("no handler for tel");
  EXPECT_EQ(call("main", "plugin:shell|open", {{"path", "tel:12"}}), (json{{"err", "no handler for tel"}}));
}

TEST_F(Dispatch, EventListenAndEmitFromBothWindows) {
  json listened = call("mini", "plugin:event|listen", {{"event", "widget-mode"}, {"handler", 7}});
  EXPECT_EQ(listened, (json{{"ok", 7}}));
  EXPECT_EQ(call("main", "plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}),
            (json{{"err", "invalid event name"}}));
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "widget-mode"}, {"payload", {{"mode", "pill"}}}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(f.backend->window("mini")->scripts.size(), 1u);
  EXPECT_EQ(f.backend->window("main")->scripts.size(), 1u);
  EXPECT_EQ(call("mini", "plugin:event|emit_to", {{"target", "main"}, {"event", "x"}, {"payload", 1}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(f.backend->window("main")->scripts.size(), 2u);
  EXPECT_EQ(f.backend->window("mini")->scripts.size(), 1u);
  EXPECT_EQ(call("mini", "plugin:event|unlisten", {{"event", "widget-mode"}, {"eventId", 7}}), (json{{"ok", nullptr}}));
}

// Waits (bounded) from another thread until `count` answers arrived; the replies live on the UI
// thread, so they are counted there.
void await_replies(DesktopApp& app, pd::FakeBackend& backend, std::size_t count) {
  for (int i = 0; i < 10000; ++i) {
    auto n = app.post_and_wait([&] { return backend.replies.size(); });
    if (!n || *n >= count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(DispatchAsync, AnswersFromTheWorkerPoolOnTheUiThreadOnce) {
  FakeApp f;
  std::thread::id ui, worker;
  ASSERT_TRUE(f.app->commands().add_async("check_update", {}, [&](const CommandCall&, Responder r) {
    worker = std::this_thread::get_id();
    r.answer(json("0.4.0"));
    r.answer(json("twice"));  // dropped
  }));
  ASSERT_TRUE(f.app->commands().add_async("forgets", {}, [](const CommandCall&, Responder) {}));
  ASSERT_TRUE(f.app->commands().add_async("install_update", {}, [&](const CommandCall&, Responder r) {
    r.answer(make_error("update install: no release"));
    f.app->exit(0);  // queued behind the answers
  }));
  f.app->on_setup([&](DesktopApp&) -> Status {
    ui = std::this_thread::get_id();
    f.backend->page_sends("mini", kOwn, R"({"cmd":"check_update"})");
    f.backend->page_sends("mini", kOwn, R"({"cmd":"forgets"})");
    EXPECT_TRUE(f.backend->replies.empty());  // async: the call returns before the answer
    return {};
  });
  std::thread later([&] {
    // Starts the last command once the first two were answered.
    await_replies(*f.app, *f.backend, 2);
    (void)f.app->post([&] { f.backend->page_sends("mini", kOwn, R"({"cmd":"install_update"})"); });
  });
  (void)f.app->run();
  later.join();
  EXPECT_NE(worker, ui);
  ASSERT_EQ(f.backend->replies.size(), 3u);
  std::vector<json> got;
  for (const auto& r : f.backend->replies) got.push_back(json::parse(r));
  EXPECT_NE(std::find(got.begin(), got.end(), json{{"ok", "0.4.0"}}), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), json{{"err", "command forgets ended without an answer"}}), got.end());
  EXPECT_EQ(got[2], (json{{"err", "update install: no release"}}));
}

TEST(DispatchAsync, AFailingTaskAnswersWithItsCommandAndThePoolKeepsItsWorkers) {
  auto b = std::make_unique<pd::FakeBackend>();
  pd::FakeBackend* backend = b.get();
  DesktopApp app(std::move(b), generate_context(EMBEDDED_ASSETS));  // the program's four workers
  const core::PanicHook saved = core::take_panic_hook();
  core::set_panic_hook([](const core::PanicInfo&) {});  // quiet: each failure runs the chain once
  ASSERT_TRUE(app.commands().add_async("check_update", {"how"}, [](const CommandCall& c, Responder) {
    const std::string how = c.args.value("how", "");
    if (how == "panic") core::panic("manifest slot lost");
    if (how == "error") throw std::runtime_error("bad manifest");
    throw 7;
  }));
  ASSERT_TRUE(app.commands().add_async("session_detail", {}, [](const CommandCall&, Responder r) {
    r.answer(json{{"sessions", json::array()}});
  }));
  const std::vector<std::string> failing = {"panic", "error", "other", "panic", "error"};
  app.on_setup([&](DesktopApp&) -> Status {
    for (const std::string& how : failing) {
      backend->page_sends("mini", kOwn, json{{"cmd", "check_update"}, {"args", {{"how", how}}}}.dump());
    }
    return {};
  });
  std::thread later([&] {
    // Once the five failures are answered, the sixth command goes to the same pool.
    await_replies(app, *backend, 5);
    (void)app.post([&] { backend->page_sends("mini", kOwn, R"({"cmd":"session_detail"})"); });
    await_replies(app, *backend, 6);
    app.exit(0);
  });
  (void)app.run();
  later.join();
  core::set_panic_hook(saved);
  ASSERT_EQ(backend->replies.size(), 6u);
  std::vector<json> got;
  for (const auto& r : backend->replies) got.push_back(json::parse(r));
  std::vector<json> failures(got.begin(), got.begin() + 5);
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<json>{{{"err", "command check_update failed: bad manifest"}},
                                         {{"err", "command check_update failed: bad manifest"}},
                                         {{"err", "command check_update failed: manifest slot lost"}},
                                         {{"err", "command check_update failed: manifest slot lost"}},
                                         {{"err", "command check_update failed: panicked"}}}));
  EXPECT_EQ(got[5], (json{{"ok", {{"sessions", json::array()}}}}));
}

TEST(CommandRegistry, RefusesANameTwice) {
  CommandRegistry r;
  ASSERT_TRUE(r.add_sync("get_status", {}, [](const CommandCall&) -> CommandResult { return json(nullptr); }));
  EXPECT_EQ(r.add_async("get_status", {}, [](const CommandCall&, Responder) {}).error_text(),
            "command get_status is registered twice");
}

}  // namespace
}  // namespace kestrum::app
