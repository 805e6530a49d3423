#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/assets.h"
#include "app/context.h"
#include "core/outbox.h"
#include "shell/shell_world.h"
#include "shell/startup.h"
#include "support/release_fixtures.h"
#include "support/temp_home.h"

namespace kestrum::shell {
namespace {

namespace pd = platform::desktop;
using nlohmann::json;
using test::test_segment;
using test::test_session;

// A single-instance guard whose later launches the test hands in.
class FakeGuard final : public pd::InstanceGuard {
 public:
  pd::SecondLaunch next_launch() override {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !launches_.empty(); });
    pd::SecondLaunch l = std::move(launches_.front());
    launches_.pop_front();
    return l;
  }
  void hand_over(pd::SecondLaunch l) {
    {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(l));
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<pd::SecondLaunch> launches_;
};

// One run of `run_desktop` on the fake backend. `script` runs on the UI thread once the setup hook
// has returned, and ends the loop.
struct StartupRun {
  StartupRun() {
    clock.set_wall_sec(1765944306);
    plugs = test::recording_plugs(log, &clock);
    // The tray refresher is the setup hook's last thread: the script runs after the hook.
    plugs.start_tray_refresher = [this](app::DesktopApp& a, const AppState& st) -> Status {
      log->add("start_tray_refresher");
      state = &st;
      a.post([this, &a, &st] { script(a, st); });
      return {};
    };
    auto record_slots = plugs.start_uploader;
    plugs.start_uploader = [this, record_slots](const AppState& st, const StartupSlots& s) {
      slots = &s;
      return record_slots(st, s);
    };
  }

  DesktopOptions options() {
    DesktopOptions o;
    o.open_backend = [this]() -> Result<std::unique_ptr<pd::Backend>> {
      log->add("open_backend");
      if (no_display) return make_error("cannot open display :99");
      auto b = std::make_unique<pd::FakeBackend>();
      backend = b.get();
      return std::unique_ptr<pd::Backend>(std::move(b));
    };
    o.claim_instance = [this](const pd::SecondLaunch&) -> Result<pd::InstanceClaim> {
      log->add("claim_instance");
      if (another_runs) return pd::InstanceClaim{pd::HandedOver{}};
      return pd::InstanceClaim{std::unique_ptr<pd::InstanceGuard>(guard = new FakeGuard)};
    };
    o.make_context = [this]() -> Result<app::AppContext> {
      if (context_fails) return make_error("creating the application context panicked");
      return app::generate_context(app::EMBEDDED_ASSETS);
    };
    o.plugs = plugs;
    o.async_workers = 1;
    return o;
  }

  app::RunOutcome run(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "kestrum_agent");
    return run_desktop(args, options());
  }

  std::shared_ptr<test::CallLog> log = std::make_shared<test::CallLog>();
  platform::FakeClock clock;
  ShellPlugs plugs;
  std::function<void(app::DesktopApp&, const AppState&)> script = [](app::DesktopApp& a, const AppState&) {
    a.exit(0);
  };
  bool no_display = false, another_runs = false, context_fails = false;
  pd::FakeBackend* backend = nullptr;
  FakeGuard* guard = nullptr;
  const AppState* state = nullptr;
  const StartupSlots* slots = nullptr;
};

std::string spill_text(std::vector<core::Segment> segments, std::vector<core::AiSessionOut> sessions) {
  return core::serialize_spill(segments, sessions).bytes;
}

const std::vector<std::string> kWorkerOrder = {
    "start_hook_listener", "start_capture", "start_uploader", "start_heartbeat",
    "build_tray",          "start_live_totals", "start_tray_refresher", "place_widget"};

TEST(Startup, PairedStartReplaysTheSpillAndExitSpillsEverything) {
  test::TempHome home;
  home.write(".config/kestrum/config.json",
             R"({"server_url":"https://app.kestrum.example","device_token":"tok","tracking":true,"screenshots":true,)"
             R"("ocr":false,"listener_key":"klk_1","privacy_v2":true})");
  const core::Segment s1 = test_segment("2026-12-17T08:00:00+00:00", "a"), s2 = test_segment("2026-12-17T08:01:00+00:00", "b");
  const core::AiSessionOut a1 = test_session("x");
  const std::string earlier = spill_text({s1, s2}, {a1});
  const std::filesystem::path spill = home.data_dir() / "pending-upload.json";
  home.write(".config/kestrum/pending-upload.json", earlier);

  StartupRun r;
  const core::Segment s3 = test_segment("2026-12-17T08:02:00+00:00", "c");
  r.script = [&](app::DesktopApp&, const AppState& st) {
    // Replayed into the buffers and written back at once.
    EXPECT_EQ(st.segments->items, (std::vector<core::Segment>{s1, s2}));
    EXPECT_EQ(test::read_file(spill), earlier);
    EXPECT_EQ(st.connect_state->word, "idle");
    EXPECT_TRUE(st.running.running());
    EXPECT_EQ(r.slots->listener_key, "klk_1");
    EXPECT_FALSE(r.slots->channels->tab_rx);  // no capture thread took the channels' ends: released
    {
      std::lock_guard lock(r.slots->capture_join->mutex);
      EXPECT_TRUE(r.slots->capture_join->thread.has_value());
    }
    // The uploader has the first records in flight when a new one arrives; then a stop signal.
    (void)core::take_into_flight(r.slots->in_flight, st.segments, st.ai_sessions);
    core::push_segment(st.segments, s3);
    r.backend->raise_signal("SIGTERM");
  };
  app::RunOutcome out = r.run();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_FALSE(out.restart);

  std::vector<std::string> want = {"claim_instance", "open_backend", "send_crash_reports",
                                   R"(track app_opened {"os":"linux"})"};
  want.insert(want.end(), kWorkerOrder.begin(), kWorkerOrder.end());
  want.push_back("apply_autostart on");
  EXPECT_EQ(r.log->entries(), want);
  EXPECT_FALSE(r.state->running.running());
  // In flight first, then the buffered ones, then the open segment the capture thread closed.
  EXPECT_EQ(test::read_file(spill), spill_text({s1, s2, s3, test_segment("2026-12-17T08:30:00+00:00", "open")}, {a1}));
  Result<core::Config> saved = core::parse_config(test::read_file(home.data_dir() / "config.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->device_token, "tok");
  EXPECT_FALSE(saved->ocr);
  EXPECT_NE(test::log_messages(home).find("replaying spill: 2 segments / 1 sessions from a previous run"),
            std::string::npos);
}

// A run that ended halfway through a write (killed, or the machine went down) left its temporary
// files: the next start removes them, once it is the one agent on the folder.
TEST(Startup, StartRemovesTemporaryFilesOfAnEarlierRun) {
  test::TempHome home;
  home.write(".config/kestrum/config.json",
             R"({"server_url":"https://app.kestrum.example","device_token":"tok","tracking":true,"listener_key":"klk_1"})");
  home.write(".config/kestrum/config.json.tmp", R"({"device_token":"tok")");
  home.write(".config/kestrum/pending-upload.json.tmp", R"({"segments":[)");
  StartupRun r;
  bool checked = false;
  r.script = [&](app::DesktopApp& a, const AppState&) {
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json.tmp"));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "pending-upload.json.tmp"));
    checked = true;
    a.exit(0);
  };
  EXPECT_EQ(r.run().exit_code, 0);
  EXPECT_TRUE(checked);
}

TEST(Startup, FirstStartOfAnUnpairedDevice) {
  test::TempHome home;
  StartupRun r;
  r.script = [&](app::DesktopApp& a, const AppState& st) {
    EXPECT_TRUE(st.segments->items.empty());
    EXPECT_EQ(st.session->state.started_at, std::nullopt);
    EXPECT_FALSE(st.auth_failed->load());
    a.exit(0);
  };
  EXPECT_EQ(r.run().exit_code, 0);
  std::vector<std::string> entries = r.log->entries();
  EXPECT_EQ(entries.back(), "apply_widget_mode panel");
  EXPECT_TRUE(r.log->with_prefix("apply_autostart").empty());
  Result<core::Config> saved = core::parse_config(test::read_file(home.data_dir() / "config.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->listener_key.size(), 52u);
  EXPECT_TRUE(saved->privacy_v2);
  EXPECT_FALSE(saved->tracking);
  EXPECT_EQ(saved->device_token, "");
  // Only the segment the capture thread closed at exit.
  EXPECT_EQ(test::read_file(home.data_dir() / "pending-upload.json"),
            spill_text({test_segment("2026-12-17T08:30:00+00:00", "open")}, {}));
}

TEST(Startup, ConfirmingPairedDeviceStartsWithADoneSignIn) {
  test::TempHome home;
  home.write(".config/kestrum/config.json",
             R"({"server_url":"https://app.kestrum.example","device_token":"tok","tracking":false,"screenshots":true,)"
             R"("ocr":true,"confirm_pending":true,"autostart":false})");
  StartupRun r;
  std::string word;
  r.script = [&](app::DesktopApp& a, const AppState& st) {
    word = st.connect_state->word;
    a.exit(0);
  };
  r.run();
  EXPECT_EQ(word, "done");
  EXPECT_TRUE(r.log->with_prefix("apply_").empty());  // paired, autostart off: the widget stays a dot
}

TEST(Startup, TestModeTouchesNoFileAndStartsOnlyTheTray) {
  test::TempHome home;
  const std::string broken = "{not json";
  const std::string old_spill = spill_text({test_segment("2026-12-17T08:00:00+00:00", "a")}, {});
  home.write(".config/kestrum/config.json", broken);
  home.write(".config/kestrum/pending-upload.json", old_spill);
  home.write(".config/kestrum/config.json.tmp", "{");  // a real agent may be writing it
  StartupRun r;
  core::Config seen;
  r.script = [&](app::DesktopApp& a, const AppState& st) {
    seen = core::config_copy(st.config);
    EXPECT_TRUE(st.test_mode);
    EXPECT_TRUE(st.segments->items.empty());
    EXPECT_EQ(st.session->state.minute_activity.size(), 30u);
    EXPECT_EQ(st.session->state.current_app, "Kestrum");
    a.exit(0);
  };
  EXPECT_EQ(r.run({"--verbose", "--test-mode"}).exit_code, 0);
  EXPECT_EQ(r.log->entries(),
            (std::vector<std::string>{"open_backend", "send_crash_reports", R"(track app_opened {"os":"linux"})",
                                      "build_tray", "start_tray_refresher", "place_widget", "apply_widget_mode pill"}));
  EXPECT_EQ(test::read_file(home.data_dir() / "config.json"), broken);
  EXPECT_EQ(test::read_file(home.data_dir() / "pending-upload.json"), old_spill);
  EXPECT_EQ(test::read_file(home.data_dir() / "config.json.tmp"), "{");
  EXPECT_EQ(seen.device_token.size(), 15u);
  EXPECT_EQ(seen.device_token, test_mode_token());
  EXPECT_TRUE(seen.tracking && seen.screenshots && seen.ocr && seen.privacy_v2 && seen.test);
  EXPECT_FALSE(seen.autostart);
  EXPECT_EQ(seen.listener_key.size(), 52u);
  EXPECT_NE(test::log_messages(home).find("test mode: ON (no device claim, no uploads, no capture, no autostart, "
                                          "no config or spill writes)"),
            std::string::npos);
}

TEST(Startup, TestModeSwitchIsMatchedExactly) {
  for (const char* arg : {"--Test-Mode", "--test-mode=1", "-test-mode", "test-mode"}) {
    EXPECT_FALSE(has_test_mode_switch({"kestrum_agent", arg})) << arg;
  }
  EXPECT_FALSE(has_test_mode_switch({"--test-mode"}));  // the program's own path
  EXPECT_TRUE(has_test_mode_switch({"kestrum_agent", "x", "--test-mode"}));
}

TEST(Startup, LaterLaunchHandsOverBeforeTouchingAnyFile) {
  test::TempHome home;
  const std::string broken = "{\"server_url\":";
  const std::string spill = spill_text({test_segment("2026-12-17T08:00:00+00:00", "a")}, {});
  home.write(".config/kestrum/config.json", broken);
  home.write(".config/kestrum/pending-upload.json", spill);
  StartupRun r;
  r.another_runs = true;
  app::RunOutcome out = r.run();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(r.log->entries(), std::vector<std::string>{"claim_instance"});
  EXPECT_EQ(test::read_file(home.data_dir() / "config.json"), broken);  // not quarantined
  EXPECT_EQ(test::read_file(home.data_dir() / "pending-upload.json"), spill);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.data_dir()), {}), 2);
}

TEST(Startup, WithoutDisplayOrContextTheProgramEndsWith101) {
  test::TempHome home;
  const std::string spill = spill_text({test_segment("2026-12-17T08:00:00+00:00", "a")}, {});
  home.write(".config/kestrum/pending-upload.json", spill);
  StartupRun no_display;
  no_display.no_display = true;
  EXPECT_EQ(no_display.run().exit_code, 101);
  EXPECT_EQ(test::read_file(home.data_dir() / "pending-upload.json"), spill);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json"));

  StartupRun no_context;
  no_context.context_fails = true;
  EXPECT_EQ(no_context.run().exit_code, 101);
  EXPECT_EQ(test::read_file(home.data_dir() / "pending-upload.json"), spill);  // replayed and rewritten
}

TEST(Startup, WindowEventsAndSecondLaunch) {
  test::TempHome home;
  home.write(".config/kestrum/config.json",
             R"({"server_url":"https://app.kestrum.example","device_token":"tok","tracking":true,"screenshots":true,)"
             R"("ocr":true,"autostart":false})");
  StartupRun r;
  std::optional<core::WidgetPos> in_pill, in_panel;
  std::shared_ptr<std::function<void()>> keep_alive;
  r.script = [&](app::DesktopApp& a, const AppState& st) {
    ASSERT_TRUE(a.has_window("mini"));
    (void)a.show("mini");
    r.backend->request_close("mini");  // hidden, not closed
    EXPECT_TRUE(a.has_window("mini"));
    EXPECT_FALSE(*a.is_visible("mini"));
    ASSERT_TRUE(a.create_window(app::main_window_settings()));
    r.backend->request_close("main");
    EXPECT_FALSE(a.has_window("main"));

    st.widget->state.mode = WidgetMode::kPill;
    r.backend->user_move("mini", {300, 200});
    in_pill = core::config_copy(st.config).widget_pos;
    st.widget->state.mode = WidgetMode::kPanel;
    r.backend->user_move("mini", {10, 10});
    in_panel = core::config_copy(st.config).widget_pos;

    r.guard->hand_over(pd::SecondLaunch{{"--test-mode"}, "/"});
    // The hand-over arrives through the loop; end once it has been handled.
    auto wait_for_surface = std::make_shared<std::function<void()>>();
    *wait_for_surface = [&r, &a, wait = std::weak_ptr<std::function<void()>>(wait_for_surface)] {
      if (r.log->with_prefix("surface_widget").empty()) {
        a.post(*wait.lock());
        return;
      }
      a.exit(0);
    };
    keep_alive = wait_for_surface;
    a.post(*wait_for_surface);
  };
  r.run();
  EXPECT_EQ(in_pill, (core::WidgetPos{364, 200}));  // x of the right edge: 300 + the dot's 64 pixels
  EXPECT_EQ(in_panel, in_pill);
  EXPECT_EQ(core::parse_config(test::read_file(home.data_dir() / "config.json"))->widget_pos, (core::WidgetPos{364, 200}));
  EXPECT_NE(test::log_messages(home).find("second launch attempt — surfacing the running instance"),
            std::string::npos);
  EXPECT_FALSE(r.state->test_mode);
}

// An update installed from the page ends the run through the restart exit: the exit handling has
// saved the configuration and spilled every unsent record before the new program would start.
TEST(Startup, InstalledUpdateRestartsAfterTheExitHandling) {
  test::TempHome home;
  home.write(".config/kestrum/config.json",
             R"({"server_url":"https://app.kestrum.example","device_token":"tok","tracking":true,"screenshots":true,)"
             R"("ocr":false,"listener_key":"klk_1","privacy_v2":true,"autostart":false})");
  const std::string old_program = "#!/bin/sh\necho 0.3.11\n", release = "#!/bin/sh\necho 0.3.12\n";
  const std::filesystem::path exe = home.write("opt/kestrum_agent", old_program);
  std::filesystem::permissions(exe, std::filesystem::perms(0755));
  test::DownloadsServer downloads;
  downloads.manifest_path = "/desktop/latest.json";
  test::Signer signer;
  downloads.publish("0.3.12", release, signer.sign(release, false, false, "kestrum-agent 0.3.12"));
  const std::string key = test::read_file(test::test_key_dir() / "test.pub.b64");

  StartupRun r;
  r.plugs.make_updater = [&](const app::AppContext&) -> Result<sync::release::Updater> {
    return test::test_updater(downloads.manifest_url(), key, exe, std::chrono::milliseconds(1500), "0.3.11");
  };
  const core::Segment s1 = test_segment("2026-12-17T08:00:00+00:00", "a");
  r.script = [&](app::DesktopApp&, const AppState& st) {
    core::push_segment(st.segments, s1);
    r.backend->page_sends("mini", "kestrum://localhost", R"({"cmd":"install_update","args":{}})");
  };
  app::RunOutcome out = r.run();
  EXPECT_TRUE(out.restart);
  EXPECT_EQ(out.exit_code, app::kRestartExitCode);
  EXPECT_EQ(test::read_file(exe), release);
  EXPECT_EQ(test::read_file(home.path() / "opt" / "kestrum_agent.prev"), old_program);
  EXPECT_EQ(test::read_file(home.data_dir() / "pending-upload.json"),
            spill_text({s1, test_segment("2026-12-17T08:30:00+00:00", "open")}, {}));
  EXPECT_TRUE(core::parse_config(test::read_file(home.data_dir() / "config.json")));
  EXPECT_NE(test::log_messages(home).find("update: installing 0.3.12\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrum::shell
