#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "probes/chat_match.h"
#include "shell/shell_world.h"
#include "sync/crash_report.h"
#include "sync/device_api.h"
#include "support/temp_home.h"

namespace kestrum::shell {
namespace {

using nlohmann::json;
using test::CommandWorld;

core::Config paired_config() {
  core::Config c = core::default_config();
  c.device_token = "tok";
  c.tracking = true;
  c.listener_key = "klk_test";
  return c;
}

std::string ok(const std::string& value) { return R"({"ok":)" + value + "}"; }
std::string err(const std::string& text) { return json{{"err", text}}.dump(); }

json ok_value(const std::string& reply) {
  json j = json::parse(reply);
  EXPECT_TRUE(j.contains("ok")) << reply;
  return j.value("ok", json());
}

TEST(Commands, AllThirtyTwoRegisteredSyncOrAsync) {
  test::TempHome home;
  CommandWorld w;
  const char* sync_names[] = {"track", "unpair", "get_config", "get_status", "set_privacy", "set_tracking",
                              "stop_session", "distribution", "start_session", "get_app_icons", "set_autostart",
                              "set_ui_locale", "pause_tracking", "open_dashboard", "get_widget_mode",
                              "report_ui_error", "set_widget_mode", "update_required", "open_extension_page",
                              "set_widget_expanded", "request_screen_access", "dismiss_extension_prompt",
                              "set_chat_project_matching"};
  const char* async_names[] = {"check_update",    "start_connect",    "session_detail",
                               "install_update",  "capture_support",  "correct_activity",
                               "show_main_window", "answer_project_prompt", "install_gnome_extension"};
  for (const char* n : sync_names) {
    const app::CommandEntry* e = w.app->commands().find(n);
    ASSERT_NE(e, nullptr) << n;
    EXPECT_TRUE(e->sync) << n;
  }
  for (const char* n : async_names) {
    const app::CommandEntry* e = w.app->commands().find(n);
    ASSERT_NE(e, nullptr) << n;
    EXPECT_TRUE(e->async) << n;
  }
  EXPECT_EQ(std::size(sync_names) + std::size(async_names), 32u);
  EXPECT_EQ(w.app->commands().find("Get_status"), nullptr);
}

TEST(Commands, ConfigAnswerIsTheFileInCompactForm) {
  test::TempHome home;
  core::Config c = paired_config();
  c.widget_pos = core::WidgetPos{100, -20};
  c.pending_pause_change = core::PauseChange{"pause", 5, std::nullopt};
  CommandWorld w(false, c);
  EXPECT_EQ(w.call("get_config"),
            ok(R"({"server_url":"https://app.kestrum.example","device_token":"tok","tracking":true,"screenshots":true,)"
               R"("ocr":true,"privacy_v2":true,"listener_key":"klk_test","autostart":true,"widget_pos":[100,-20],)"
               R"("pause":null,"confirm_pending":false,"extension_prompted":false,"auto_update":true,)"
               R"("pending_pause_change":{"kind":"pause","at":5,"until":null},"chat_project_matching":false})"));
}

TEST(Commands, ArgumentErrorsChangeNothing) {
  test::TempHome home;
  CommandWorld w(false, paired_config());
  const std::pair<const char*, json> bad[] = {
      {"set_tracking", json::object()},
      {"set_tracking", {{"on", 1}}},
      {"set_tracking", {{"on", true}, {"extra", 1}}},
      {"pause_tracking", {{"minutes", -5}}},
      {"pause_tracking", {{"minutes", 2.5}}},
      {"pause_tracking", {{"minutes", "5"}}},
      {"set_privacy", {{"screenshots", false}}},
      {"set_ui_locale", {{"locale", 3}}},
      {"report_ui_error", {{"stack", "x"}}},
      {"report_ui_error", {{"message", "m"}, {"stack", 7}}},
      {"track", {{"props", json::object()}}},
      {"set_widget_mode", {{"mode", true}}},
  };
  for (const auto& [name, args] : bad) {
    json reply = json::parse(w.call(name, args));
    ASSERT_TRUE(reply.contains("err")) << name << " " << args.dump();
    EXPECT_NE(reply["err"].get<std::string>().find(name), std::string::npos) << reply;
  }
  EXPECT_EQ(json::parse(w.call("set_tracking", {{"on", 1}}))["err"],
            "command set_tracking: argument \"on\" must be a boolean, found integer `1`");
  EXPECT_TRUE(w.log->with_prefix("apply_").empty());
  EXPECT_TRUE(w.log->with_prefix("send_crash").empty());
  EXPECT_TRUE(w.state->config->config.tracking);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json"));
}

TEST(Commands, PauseAndResumeGoThroughTracking) {
  test::TempHome home;
  CommandWorld w(false, paired_config());
  const std::string now = std::to_string(w.clock.unix_now());
  EXPECT_EQ(ok_value(w.call("pause_tracking"))["pause"]["reason"], "manual");
  EXPECT_EQ(ok_value(w.call("pause_tracking", {{"minutes", nullptr}}))["pause"]["reason"], "manual");
  EXPECT_EQ(ok_value(w.call("pause_tracking", {{"minutes", 15}}))["pause"]["reason"], "15min");
  EXPECT_FALSE(ok_value(w.call("set_tracking", {{"on", false}}))["tracking"]);
  EXPECT_TRUE(ok_value(w.call("set_tracking", {{"on", true}}))["tracking"]);
  EXPECT_EQ(w.log->with_prefix("apply_"),
            (std::vector<std::string>{"apply_pause none " + now, "apply_pause none " + now, "apply_pause 15 " + now,
                                      "apply_pause none " + now, "apply_resume " + now}));
}

TEST(Commands, StartSessionEndsOnlyADoneSignIn) {
  test::TempHome home;
  CommandWorld w(false, paired_config());
  w.state->connect_state->word = "waiting";
  w.call("start_session");
  EXPECT_EQ(w.state->connect_state->word, "waiting");
  w.state->connect_state->word = "done";
  EXPECT_TRUE(ok_value(w.call("start_session"))["tracking"]);
  EXPECT_EQ(w.state->connect_state->word, "idle");
}

TEST(Commands, UnpairClearsPairingAndSavesOnlyWhenChanged) {
  test::TempHome home;
  core::Config c = paired_config();
  c.confirm_pending = true;
  c.pause = core::Pause{"manual", std::nullopt, 1};
  c.pending_pause_change = core::PauseChange{"pause", 1, std::nullopt};
  CommandWorld w(false, c);
  w.state->auth_failed->store(true);
  w.state->connect_state->word = "done";
  w.state->session->state = core::SessionState{10, 20, 15, {{1, 30}}, "Code", "main.cpp"};

  json cfg = ok_value(w.call("unpair"));
  EXPECT_EQ(cfg["device_token"], "");
  EXPECT_FALSE(cfg["tracking"]);
  EXPECT_TRUE(cfg["pause"].is_null());
  EXPECT_FALSE(cfg["confirm_pending"]);
  EXPECT_EQ(cfg["listener_key"], "klk_test");
  EXPECT_FALSE(cfg["pending_pause_change"].is_null());
  EXPECT_EQ(w.state->connect_state->word, "idle");
  EXPECT_FALSE(w.state->auth_failed->load());
  const core::SessionState& s = w.state->session->state;
  EXPECT_FALSE(s.started_at || s.last_activity || s.streak_start);
  EXPECT_EQ(s.minute_activity.size(), 1u);
  EXPECT_EQ(s.current_app, "Code");
  const std::filesystem::path file = home.data_dir() / "config.json";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(core::parse_config(test::read_file(file))->device_token, "");

  // Already unpaired: no write, but the flags and the session are reset again.
  std::filesystem::remove(file);
  w.state->auth_failed->store(true);
  w.state->session->state.started_at = 5;
  w.call("unpair");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(w.state->auth_failed->load());
  EXPECT_FALSE(w.state->session->state.started_at);
}

TEST(Commands, StopSessionSavesOncePerSecond) {
  test::TempHome home;
  CommandWorld w(false, paired_config());
  w.state->session->state.started_at = 5;
  json cfg = ok_value(w.call("stop_session"));
  EXPECT_FALSE(cfg["tracking"]);
  EXPECT_EQ(cfg["pause"], json::parse(R"({"reason":"stopped","until":null,"at":1765944306})"));
  EXPECT_TRUE(cfg["pending_pause_change"].is_null());
  EXPECT_FALSE(w.state->session->state.started_at);
  const std::filesystem::path file = home.data_dir() / "config.json";
  ASSERT_TRUE(std::filesystem::exists(file));

  std::filesystem::remove(file);
  w.call("stop_session");  // the same second: nothing changes, nothing is written
  EXPECT_FALSE(std::filesystem::exists(file));
  w.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(ok_value(w.call("stop_session"))["pause"]["at"], 1765944307);
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(Commands, SettingsSaveAndRecordTheirEvents) {
  test::TempHome home;
  CommandWorld w(false, paired_config());
  const std::filesystem::path file = home.data_dir() / "config.json";

  json cfg = ok_value(w.call("set_privacy", {{"screenshots", false}, {"ocr", true}}));
  EXPECT_FALSE(cfg["screenshots"]);
  EXPECT_FALSE(core::parse_config(test::read_file(file))->screenshots);

  std::filesystem::remove(file);
  w.call("set_privacy", {{"screenshots", false}, {"ocr", true}});  // unchanged, still saved
  EXPECT_TRUE(std::filesystem::exists(file));

  EXPECT_FALSE(ok_value(w.call("set_autostart", {{"on", false}}))["autostart"]);
  EXPECT_TRUE(ok_value(w.call("dismiss_extension_prompt"))["extension_prompted"]);
  EXPECT_TRUE(core::parse_config(test::read_file(file))->extension_prompted);
  EXPECT_EQ(w.log->with_prefix("track "),
            (std::vector<std::string>{R"(track privacy_changed {"ocr":true,"screenshots":false})",
                                      R"(track privacy_changed {"ocr":true,"screenshots":false})",
                                      R"(track autostart_toggled {"enabled":false})",
                                      R"(track extension_prompt_dismissed {})"}));
  EXPECT_EQ(w.log->with_prefix("apply_autostart"), std::vector<std::string>{"apply_autostart off"});
}

TEST(Commands, AutostartInTestModeChangesOnlyMemory) {
  test::TempHome home;
  CommandWorld w(true, paired_config());
  EXPECT_TRUE(ok_value(w.call("set_autostart", {{"on", true}}))["autostart"]);
  EXPECT_TRUE(w.log->with_prefix("apply_autostart").empty());
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json"));
}

TEST(Commands, ChatProjectMatchingOffDropsTheList) {
  test::TempHome home;
  CommandWorld w(false, paired_config());
  probes::set_chat_projects(w.state->chat_projects, std::vector<core::ProjectTerms>{core::ProjectTerms{"p", "Site", false, {}, {}}});
  EXPECT_TRUE(ok_value(w.call("set_chat_project_matching", {{"on", true}}))["chat_project_matching"]);
  EXPECT_NE(w.state->chat_projects.snapshot(), nullptr);
  EXPECT_FALSE(ok_value(w.call("set_chat_project_matching", {{"on", false}}))["chat_project_matching"]);
  EXPECT_EQ(w.state->chat_projects.snapshot(), nullptr);
  EXPECT_FALSE(core::parse_config(test::read_file(home.data_dir() / "config.json"))->chat_project_matching);
}

TEST(Commands, SmallAnswers) {
  test::TempHome home;
  CommandWorld w(false, paired_config());
  EXPECT_EQ(w.call("track", {{"event", "widget_opened"}}), ok("null"));
  EXPECT_EQ(w.call("track", {{"event", "x"}, {"props", {{"a", 1}}}}), ok("null"));
  EXPECT_EQ(w.log->with_prefix("track "),
            (std::vector<std::string>{"track widget_opened null", R"(track x {"a":1})"}));
  EXPECT_EQ(w.call("distribution"), ok(R"("direct")"));
  EXPECT_EQ(w.call("get_app_icons"), ok("{}"));
  w.state->app_icons->icons["Code"] = "data:image/png;base64,AA==";
  EXPECT_EQ(w.call("get_app_icons"), ok(R"({"Code":"data:image/png;base64,AA=="})"));
  EXPECT_EQ(w.call("get_widget_mode"), ok(R"({"composited":true,"mode":"dot","up":false})"));
  EXPECT_EQ(w.call("set_widget_mode", {{"mode", "activity"}}), ok(R"("up")"));
  EXPECT_EQ(w.call("get_widget_mode"), ok(R"({"composited":true,"mode":"activity","up":true})"));
  EXPECT_EQ(w.call("set_widget_mode", {{"mode", "huge"}}), ok(R"("down")"));
  EXPECT_EQ(w.call("request_screen_access"), ok("null"));
  sync::update_required_flag.store(true);
  EXPECT_EQ(w.call("update_required"), ok("true"));
  sync::update_required_flag.store(false);
  EXPECT_EQ(w.call("update_required"), ok("false"));
  EXPECT_EQ(w.call("set_ui_locale", {{"locale", "xx-YY"}}), ok("null"));
}

TEST(Commands, OpeningPages) {
  test::TempHome home;
  core::Config c = paired_config();
  c.server_url = "http://localhost:3000";
  CommandWorld w(false, c);
  EXPECT_EQ(w.call("open_dashboard"), ok("null"));
  EXPECT_EQ(w.call("open_extension_page"), ok("null"));
  EXPECT_EQ(w.backend->opened_urls(),
            (std::vector<std::string>{"https://app.kestrum.example", "https://kestrum.example/download#extension"}));
  w.backend->set_open_url_failure("no handler for the address");
  EXPECT_EQ(w.call("open_dashboard"), err("no handler for the address"));
  EXPECT_EQ(w.log->with_prefix("track dashboard_opened").size(), 2u);  // recorded even when it failed

  CommandWorld t(true, paired_config());
  EXPECT_EQ(t.call("open_dashboard"), err("test mode: the dashboard is disabled"));
  EXPECT_TRUE(t.log->with_prefix("track").empty());
  EXPECT_TRUE(t.backend->opened_urls().empty());
}

TEST(Commands, UiErrorsBecomeCrashFiles) {
  test::TempHome home;
  CommandWorld w(false, paired_config());
  EXPECT_EQ(w.call("report_ui_error", {{"message", "TypeError: x of ann@example.com"}}), ok("null"));
  std::vector<std::filesystem::path> files = sync::list_crash_files();
  ASSERT_EQ(files.size(), 1u);
  json event = json::parse(test::read_file(files[0]));
  EXPECT_EQ(event.dump().find("ann@example.com"), std::string::npos);
  EXPECT_NE(event.dump().find(R"("details":{"stack":null})"), std::string::npos) << event;
  EXPECT_NE(event.dump().find("desktop-ui"), std::string::npos);

  // A flood: the files stay capped and every report asks the one sender for a pass.
  for (int i = 0; i < 20; ++i) {
    w.clock.advance(std::chrono::milliseconds(1));
    w.call("report_ui_error", {{"message", "boom"}, {"stack", "at f (https://u:pw@host/app.js:1)"}});
  }
  EXPECT_EQ(sync::list_crash_files().size(), sync::CRASH_FILES_MAX);
  EXPECT_EQ(w.log->with_prefix("send_crash_reports").size(), 21u);
  std::string newest = test::read_file(sync::list_crash_files().back());
  EXPECT_EQ(newest.find("pw"), std::string::npos);
}

TEST(Commands, CommandsOfOtherAreasAnswerThroughThem) {
  test::TempHome home;
  core::Config unpaired = core::default_config();
  CommandWorld normal(false, unpaired);
  CommandWorld trial(true, paired_config());
  // The widget's expanded flag is the pill or the dot.
  EXPECT_EQ(normal.call("set_widget_expanded", {{"expanded", true}}), ok("null"));
  EXPECT_EQ(normal.call("set_widget_expanded", {{"expanded", false}}), ok("null"));
  EXPECT_EQ(normal.log->with_prefix("apply_widget_mode"),
            (std::vector<std::string>{"apply_widget_mode pill", "apply_widget_mode dot"}));
  // Built by the server synchronisation: nothing is sent for an unpaired device or in test mode.
  EXPECT_EQ(trial.call_async("start_connect"), err("test mode: sign-in is disabled"));
  EXPECT_EQ(trial.call_async("correct_activity", {{"body", {{"x", 1}}}}), ok("null"));
  EXPECT_EQ(normal.call_async("correct_activity", {{"body", {{"x", 1}}}}), err("unpaired"));
  EXPECT_EQ(normal.call_async("answer_project_prompt", {{"id", "p"}, {"accept", true}}), err("unpaired"));
  EXPECT_EQ(normal.call_async("session_detail"), err("unpaired"));
  EXPECT_EQ(ok_value(normal.call_async("capture_support")), json::parse(R"({"screen":true,"setup":"not_needed"})"));
  EXPECT_EQ(normal.call_async("install_gnome_extension"), err("only needed on Linux"));
  EXPECT_NE(trial.call_async("correct_activity").find("missing required argument \\\"body\\\""), std::string::npos);
}

TEST(Commands, SessionDetailInTestMode) {
  test::TempHome home;
  CommandWorld w(true, paired_config());
  json demo = ok_value(w.call_async("session_detail", {{"sinceMs", 1765944306123}, {"haveIcons", {"a"}}}));
  EXPECT_EQ(demo["since"], "2025-12-17T04:05:06.123+00:00");
  EXPECT_EQ(demo["trackedSec"], 1200);
  EXPECT_EQ(demo["name"], "Deep work");
  // Without sinceMs: the demo session's start, 20 minutes before construction.
  EXPECT_EQ(ok_value(w.call_async("session_detail"))["since"], "2025-12-17T03:45:06+00:00");
  EXPECT_NE(w.call_async("session_detail", {{"haveIcons", {1}}}).find("err"), std::string::npos);
}

TEST(Commands, StatusAnswerComesFromTheState) {
  test::TempHome home;
  CommandWorld w(true, paired_config());
  json status = ok_value(w.call("get_status"));
  EXPECT_EQ(status["session"]["state"], "active");  // the demo session of a test run
  EXPECT_EQ(status["session"]["current_title"], "Test mode");
  EXPECT_EQ(status["session"]["wave"][29], 0.75);
  EXPECT_EQ(status["os"], "linux");
  EXPECT_EQ(w.call("get_status").rfind(R"({"ok":{"paired":true,"tracking":true,"buffered":0,)", 0), 0u);
}

}  // namespace
}  // namespace kestrum::shell
