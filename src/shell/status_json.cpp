#include "shell/status_json.h"

#include "platform/build_os.h"
#include "core/json_record.h"

namespace kestrum::shell {

void write_status_session(core::json::Writer& w, const SessionSnapshot& snapshot) {
  w.key("session");
  w.begin_object();
  w.key("state");
  w.string(snapshot.state);
  core::json::write_member(w, "started_at_ms", snapshot.started_at_ms);
  core::json::write_member(w, "current_app", snapshot.current_app);
  core::json::write_member(w, "current_title", snapshot.current_title);
  w.key("streak_sec");
  w.int64(snapshot.streak_sec);
  w.key("wave");
  w.begin_array();
  for (float share : snapshot.wave) w.number(share);  // shortest f32 text; null when not finite
  w.end_array();
  write_pause_field(w, snapshot.pause);
  w.end_object();
}

void write_status_os(core::json::Writer& w) {
  w.key("os");
  w.string(platform::os_word());
}

void write_status_screen_access(core::json::Writer& w) {
  w.key("screen_access");
  w.null();
}

void write_status_project_prompt(core::json::Writer& w, const std::optional<core::ProjectPrompt>& prompt) {
  core::json::write_member(w, "project_prompt", prompt);
}

void write_status_locale(core::json::Writer& w, const std::optional<std::string>& locale) {
  core::json::write_member(w, "locale", locale);
}

void write_widget_pos_field(core::json::Writer& w, const std::optional<core::WidgetPos>& pos) {
  core::json::write_member(w, "widget_pos", pos);
}

void write_pause_field(core::json::Writer& w, const std::optional<core::Pause>& pause) {
  core::json::write_member(w, "pause", pause);
}

void write_pause_change_field(core::json::Writer& w, std::string_view key, const std::optional<core::PauseChange>& change) {
  core::json::write_member(w, key, change);
}

}  // namespace kestrum::shell
