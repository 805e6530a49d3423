#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/outbox.h"
#include "shell/shell_world.h"
#include "shell/status.h"

namespace kestrum::shell {
namespace {

using test::test_segment;
using test::test_session;

constexpr std::int64_t kNow = 1765944306;

struct StatusFixture : ::testing::Test {
  StatusFixture() {
    core::Config c = core::default_config();
    c.device_token = "tok";
    c.tracking = true;
    st = build_app_state(make_early_parts(c), false, kNow);
  }
  std::string status() const {
    return status_payload(st, kNow, locale, [](std::string_view app) { return app == "Firefox"; });
  }
  nlohmann::json parsed() const { return nlohmann::json::parse(status()); }
  AppState st;
  TrayLocale locale;
};

TEST_F(StatusFixture, WholeAnswerInKeyOrder) {
  core::push_segment(st.segments, test_segment("2026-12-17T08:00:00+00:00", "a"));
  core::push_segment(st.segments, test_segment("2026-12-17T08:01:00+00:00", "b"));
  core::push_ai_sessions(st.ai_sessions, {test_session("x")});
  st.today->today_sec = 3600;
  st.today->ai_today_sec = 600;
  st.today->today_productive_sec = 1800;
  st.today->target_sec = 28800;
  st.today->last_ai_activity = kNow - 59;
  st.connect_state->word = "waiting";
  st.app_icons->icons["Firefox"] = "data:image/png;base64,AA==";
  st.session->state.started_at = kNow - 120;
  st.session->state.last_activity = kNow - 1;
  st.session->state.streak_start = kNow - 60;
  st.session->state.minute_activity = {{kNow / 60, 1}};
  st.session->state.current_app = "Firefox";
  st.session->state.current_title = "Docs";
  st.project_prompt->prompt = core::ProjectPrompt{"p1", "Website"};
  locale.set_server("pt_BR");
  std::string zeros;
  for (int i = 0; i < 29; ++i) zeros += "0.0,";
  EXPECT_EQ(status(),
            R"({"paired":true,"tracking":true,"buffered":2,"buffered_ai":1,"auth_failed":false,"today_sec":3600,)"
            R"("ai_today_sec":600,"today_productive_sec":1800,"target_sec":28800,"ai_active":true,)"
            R"("connect_state":"waiting","session":{"state":"active","started_at_ms":1765944186000,)"
            R"("current_app":"Firefox","current_title":"Docs","streak_sec":60,"wave":[)" +
                zeros +
                R"(0.016666668],"pause":null},"icon_count":1,"os":"linux","screen_access":null,)"
                R"("extension_active":false,"extension_needs_key":false,"browser_focused":true,)"
                R"("extension_prompted":false,"project_prompt":{"id":"p1","name":"Website"},"locale":"pt-BR"})");
}

TEST_F(StatusFixture, UnpairedIsNeverBrowserFocused) {
  st.session->state.current_app = "Firefox";
  EXPECT_TRUE(parsed()["browser_focused"]);
  st.config->config.device_token.clear();
  nlohmann::json j = parsed();
  EXPECT_FALSE(j["paired"]);
  EXPECT_FALSE(j["browser_focused"]);
  EXPECT_EQ(j["session"]["state"], "off");  // tracking without a token is not tracking
  st.config->config.device_token = "tok";
  st.config->config.tracking = false;
  st.config->config.pause = core::Pause{"stopped", std::nullopt, kNow};
  j = parsed();
  EXPECT_FALSE(j["browser_focused"]);
  EXPECT_EQ(j["session"]["state"], "stopped");
  EXPECT_EQ(j["session"]["pause"], nlohmann::json::parse(R"({"reason":"stopped","until":null,"at":1765944306})"));
}

TEST_F(StatusFixture, ExtensionContactWindows) {
  struct Case {
    std::int64_t seen, keyless;
    bool active, needs_key;
  } cases[] = {
      {kNow - 149, 0, true, false},  {kNow - 150, 0, false, false}, {kNow - 10, kNow - 5, true, false},
      {0, kNow - 20, false, true},   {kNow - 200, kNow - 20, false, true}, {0, kNow - 150, false, false},
      {0, 0, false, false},
  };
  for (const Case& c : cases) {
    st.extension_seen_at->store(c.seen);
    st.extension_keyless_at->store(c.keyless);
    nlohmann::json j = parsed();
    EXPECT_EQ(j["extension_active"], c.active) << c.seen << " " << c.keyless;
    EXPECT_EQ(j["extension_needs_key"], c.needs_key) << c.seen << " " << c.keyless;
  }
}

TEST_F(StatusFixture, AiActivityAndLocaleAndPrompt) {
  EXPECT_FALSE(parsed()["ai_active"]);  // never
  st.today->last_ai_activity = kNow - 60;
  EXPECT_FALSE(parsed()["ai_active"]);
  st.today->last_ai_activity = kNow + 30;  // a stamp ahead of the clock still counts
  EXPECT_TRUE(parsed()["ai_active"]);

  locale.set_ui("de");  // the frontend's choice is not the server's
  EXPECT_TRUE(parsed()["locale"].is_null());
  EXPECT_TRUE(parsed()["project_prompt"].is_null());
}

TEST_F(StatusFixture, InFlightRecordsAreNotBuffered) {
  core::push_segment(st.segments, test_segment("2026-12-17T08:00:00+00:00", "a"));
  core::InFlightSlot slot = core::make_in_flight_slot();
  (void)core::take_into_flight(slot, st.segments, st.ai_sessions);
  nlohmann::json j = parsed();
  EXPECT_EQ(j["buffered"], 0);
  EXPECT_EQ(j["buffered_ai"], 0);
}

}  // namespace
}  // namespace kestrum::shell
