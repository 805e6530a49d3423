#include "shell/status_json.h"

#include "platform/build_os.h"
#include "core/json_record.h"

namespace kestrum {

void write_status_session(json::Writer& w, const SessionSnapshot& snapshot) {
  w.key("session");
  w.begin_object();
  w.key("state");
  w.string(snapshot.state);
  json::write_member(w, "started_at_ms", snapshot.started_at_ms);
  json::write_member(w, "current_app", snapshot.current_app);
  json::write_member(w, "current_title", snapshot.current_title);
  w.key("streak_sec");
  w.int64(snapshot.streak_sec);
  w.key("wave");
  w.begin_array();
  for (float share : snapshot.wave) w.number(share);  // shortest f32 text; null when not finite
  w.end_array();
  write_pause_field(w, snapshot.pause);
  w.end_object();
}

void write_status_os(json::Writer& w) {
  w.key("os");
  w.string(platform::os_word());
}

void write_status_screen_access(json::Writer& w) {
  w.key("screen_access");
  w.null();
}

void write_status_project_prompt(json::Writer& w, const std::optional<ProjectPrompt>& prompt) {
  json::write_member(w, "project_prompt", prompt);
}

void write_status_locale(json::Writer& w, const std::optional<std::string>& locale) {
  json::write_member(w, "locale", locale);
}

void write_widget_pos_field(json::Writer& w, const std::optional<WidgetPos>& pos) {
  json::write_member(w, "widget_pos", pos);
}

void write_pause_field(json::Writer& w, const std::optional<Pause>& pause) {
  json::write_member(w, "pause", pause);
}

void write_pause_change_field(json::Writer& w, std::string_view key, const std::optional<PauseChange>& change) {
  json::write_member(w, key, change);
}

}  // namespace kestrum
