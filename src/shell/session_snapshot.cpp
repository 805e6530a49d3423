#include "shell/session_snapshot.h"

#include <mutex>

#include "core/json_writer.h"
#include "core/time_format.h"

namespace kestrum::shell {

namespace {

std::string state_word(const core::SessionState& s, std::int64_t now, bool tracking, const std::optional<core::Pause>& pause) {
  if (tracking) {
    if (!s.started_at) return "idle";
    if (s.last_activity && now - *s.last_activity >= SESSION_IDLE_AFTER_SECS) return "idle";
    return "active";
  }
  if (!pause) return "off";
  return pause->reason == "stopped" ? "stopped" : "paused";
}

}  // namespace

SessionSnapshot snapshot_session(const core::SessionState& s, std::int64_t now, bool tracking,
                                 const std::optional<core::Pause>& pause) {
  SessionSnapshot snap;
  snap.state = state_word(s, now, tracking, pause);
  if (s.started_at) snap.started_at_ms = *s.started_at * 1000;
  snap.current_app = s.current_app;
  snap.current_title = s.current_title;
  if (s.started_at && s.streak_start && now - *s.streak_start > 0) snap.streak_sec = now - *s.streak_start;
  const std::int64_t current_minute = core::unix_minute(now);
  for (std::size_t i = 0; i < SESSION_WAVE_SLOTS; ++i) {
    const std::int64_t minute = current_minute - static_cast<std::int64_t>(SESSION_WAVE_SLOTS - 1) + static_cast<std::int64_t>(i);
    for (const auto& [index, seconds] : s.minute_activity) {
      if (index == minute) {
        snap.wave[i] = static_cast<float>(seconds) / 60.0f;
        break;
      }
    }
  }
  snap.pause = pause;
  return snap;
}

std::string tracking_state_json(const core::SessionHandle& session, const core::Config& config, const platform::Clock& clock) {
  const std::int64_t now = clock.unix_now();
  const bool tracking = config.tracking && !config.device_token.empty();
  SessionSnapshot snap;
  {
    std::lock_guard lock(session->mutex);
    snap = snapshot_session(session->state, now, tracking, config.pause);
  }
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  w.key("state");
  w.string(snap.state);
  w.key("until");
  if (snap.pause && snap.pause->until) {
    w.int64(*snap.pause->until);
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

}  // namespace kestrum::shell
