// The structured and fixed members of the status reply, the configuration answer and the
// heartbeat body, byte for byte.
#include "shell/status_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/app_state.h"
#include "shell/tray_locale.h"

namespace kestrum::shell {
namespace {

// Writes one object with the given members.
template <class F>
std::string object_of(F&& members) {
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  members(w);
  w.end_object();
  return out;
}

TEST(StatusJson, StatusReplyMembers) {
  SessionSnapshot snap;
  snap.state = "paused";
  snap.started_at_ms = 1765944306000;
  snap.current_app = "Code";
  snap.current_title = "a \"b\"";
  snap.streak_sec = 125;
  for (std::size_t i = 0; i < snap.wave.size(); ++i) snap.wave[i] = static_cast<float>(i) / 60.0f;
  snap.wave[3] = std::numeric_limits<float>::quiet_NaN();
  snap.wave[4] = -std::numeric_limits<float>::infinity();
  snap.wave[29] = 1.0f;
  snap.pause = core::Pause{"1hour", 1765947906, 1765944306};

  std::string wave;
  for (std::size_t i = 0; i < snap.wave.size(); ++i) {
    if (i > 0) wave += ",";
    if (i == 3 || i == 4) wave += "null";
    else wave += i == 29 ? "1.0" : core::json::format_float(static_cast<float>(i) / 60.0f);
  }
  EXPECT_EQ(core::json::format_float(1.0f / 60.0f), "0.016666668");  // f32 digits, not f64 ones

  const std::string out = object_of([&](core::json::Writer& w) {
    write_status_session(w, snap);
    write_status_os(w);
    write_status_screen_access(w);
    write_status_project_prompt(w, core::ProjectPrompt{"p1", "Site"});
    write_status_locale(w, std::string("pt-BR"));
  });
  EXPECT_EQ(out, R"({"session":{"state":"paused","started_at_ms":1765944306000,"current_app":"Code",)"
                 R"("current_title":"a \"b\"","streak_sec":125,"wave":[)" + wave +
                     R"(],"pause":{"reason":"1hour","until":1765947906,"at":1765944306}},)"
                     R"("os":"linux","screen_access":null,"project_prompt":{"id":"p1","name":"Site"},"locale":"pt-BR"})");
}

TEST(StatusJson, AbsentValuesAreNull) {
  SessionSnapshot idle;
  idle.state = "idle";
  std::string zeros;
  for (int i = 0; i < 30; ++i) zeros += i == 0 ? "0.0" : ",0.0";

  const std::string out = object_of([&](core::json::Writer& w) {
    write_status_session(w, idle);
    write_status_project_prompt(w, std::nullopt);
    write_status_locale(w, shell::tray_locale().server_locale());
  });
  EXPECT_EQ(out, R"({"session":{"state":"idle","started_at_ms":null,"current_app":null,"current_title":null,)"
                 R"("streak_sec":0,"wave":[)" + zeros + R"(],"pause":null},"project_prompt":null,"locale":null})");
}

TEST(StatusJson, ConfigurationAnswerAndHeartbeatMembers) {
  EXPECT_EQ(object_of([](core::json::Writer& w) {
              write_widget_pos_field(w, core::WidgetPos{-1200, 300});
              write_pause_field(w, core::Pause{"manual", std::nullopt, 1765944306});
              write_pause_change_field(w, "pending_pause_change", core::PauseChange{"pause", 1765944306, std::nullopt});
            }),
            R"({"widget_pos":[-1200,300],"pause":{"reason":"manual","until":null,"at":1765944306},)"
            R"("pending_pause_change":{"kind":"pause","at":1765944306,"until":null}})");

  EXPECT_EQ(object_of([](core::json::Writer& w) {
              write_widget_pos_field(w, std::nullopt);
              write_pause_field(w, std::nullopt);
              write_pause_change_field(w, "pending_pause_change", std::nullopt);
            }),
            R"({"widget_pos":null,"pause":null,"pending_pause_change":null})");

  EXPECT_EQ(object_of([](core::json::Writer& w) {
              w.key("deviceId");
              w.string("d");
              write_pause_change_field(w, "pauseChange", core::PauseChange{"resume", -5, 60});
            }),
            R"({"deviceId":"d","pauseChange":{"kind":"resume","at":-5,"until":60}})");
}

}  // namespace
}  // namespace kestrum::shell
