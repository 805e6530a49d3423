#include "sync/desktop_heartbeat.h"

#include <algorithm>

#include "core/agent_log.h"
#include "core/json_writer.h"
#include "core/remote_commands.h"
#include "core/utf8.h"
#include "sync/device_api.h"
#include "sync/heartbeat.h"
#include "sync/upload_backoff.h"

namespace kestrum::sync::desktop {
namespace {

std::optional<std::string> cut(bool send, const std::optional<std::string>& text, std::size_t max_chars) {
  if (!send || !text) return std::nullopt;
  return std::string(core::utf8_prefix(*text, max_chars));
}

void apply_heartbeat_reply(const HeartbeatHandles& h, const HeartbeatServices& s, HeartbeatState& state,
                           const core::HeartbeatResponse& reply, const std::optional<core::PauseChange>& sent) {
  state.done_ids = apply_remote_commands(h, reply.commands);
  {
    std::lock_guard lock(h.project_prompt->mutex);
    h.project_prompt->prompt = reply.prompt;
  }
  if (s.set_tray_locale) {
    const bool usable = reply.locale && !reply.locale->empty() && reply.locale->size() <= HEARTBEAT_LOCALE_MAX_BYTES;
    s.set_tray_locale(usable ? reply.locale : std::nullopt);
  }
  if (reply.pause.kind != core::ReplyPause::Kind::kAbsent) apply_reply_pause(h, reply.pause, sent);
}

}  // namespace

std::string heartbeat_body(const HeartbeatTracking& t, std::span<const std::string> done_ids,
                           const std::optional<core::PauseChange>& pause_change) {
  const bool working = t.state == "active" || t.state == "idle";
  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  write_heartbeat_head(w, t.state, t.until, cut(working, t.current_app, HEARTBEAT_APP_MAX_CHARS),
                       cut(working, t.current_title, HEARTBEAT_TITLE_MAX_CHARS), done_ids);
  if (pause_change) {
    w.key("pauseChange");
    w.begin_object();
    w.key("kind");
    w.string(pause_change->kind);
    w.key("at");
    w.int64(pause_change->at);
    w.key("until");
    if (pause_change->until) {
      w.int64(*pause_change->until);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_object();
  return out;
}

std::chrono::seconds heartbeat_wait(const HeartbeatState& state, const platform::Clock& clock) {
  if (state.backoff == 0) return std::chrono::seconds(HEARTBEAT_INTERVAL_SECS);
  return std::chrono::seconds(HEARTBEAT_INTERVAL_SECS + state.backoff + backoff_jitter(state.backoff, clock.wall_now()));
}

void heartbeat_round(const HeartbeatHandles& h, const HeartbeatServices& s, HeartbeatState& state) {
  const core::Config copy = core::config_copy(h.config);
  if (copy.device_token.empty()) {
    if (s.fetch_chat_projects) s.fetch_chat_projects(copy, false);
    return;
  }
  const bool parked = h.auth_failed->load();
  if (s.fetch_chat_projects) s.fetch_chat_projects(copy, !parked);
  if (parked) return;

  const HeartbeatTracking tracking = s.tracking(s.clock->unix_now(), copy);
  const std::optional<core::PauseChange> sent = copy.pending_pause_change;
  Result<core::HeartbeatResponse> reply =
      heartbeat_exchange(s.client, copy.server_url, copy.device_token, heartbeat_body(tracking, state.done_ids, sent));
  if (!reply) {
    if (reply.error_text() == word::kSignedOut) {
      h.auth_failed->store(true);
      core::agent_log("heartbeat rejected with 401 — pairing invalid; parked until re-pair");
    } else if (reply.error_text() == word::kOffline) {
      state.backoff = std::min(2 * std::max(state.backoff, HEARTBEAT_BACKOFF_FLOOR_SECS),
                               HEARTBEAT_OFFLINE_BACKOFF_MAX_SECS);
    } else {
      state.backoff = 0;
    }
  } else {
    apply_heartbeat_reply(h, s, state, *reply, sent);
    if (sent) clear_sent_pause_change(h.config, *sent);
    flush_telemetry(copy, s.client, s.telemetry != nullptr ? *s.telemetry : telemetry_buffer());
    state.backoff = 0;
  }
  upload_app_icons(copy, h.app_icons, state.sent_icon_names, s.client);
}

void heartbeat_loop(const HeartbeatHandles& h, const HeartbeatServices& s, platform::StopRequest* stop) {
  HeartbeatState state;
  const core::Config copy = core::config_copy(h.config);
  if (s.fetch_chat_projects) s.fetch_chat_projects(copy, !copy.device_token.empty());
  while (h.running->load() && (stop == nullptr || !stop->requested())) {
    s.clock->wait_for(heartbeat_wait(state, *s.clock), stop);
    heartbeat_round(h, s, state);
  }
}

void apply_tracking_change(const core::ConfigHandle& config, const core::SessionHandle& session,
                           const std::function<void(core::Config&)>& change) {
  std::optional<core::ConfigSnapshot> snapshot;
  bool tracking = false;
  {
    std::lock_guard lock(config->mutex);
    const core::Config before = config->config;
    change(config->config);
    if (!(config->config == before)) snapshot = core::serialize_config(config->config);
    tracking = config->config.tracking;
  }
  if (snapshot) core::save_config(std::move(*snapshot));
  if (!tracking) {
    std::lock_guard lock(session->mutex);
    session->state.started_at.reset();
    session->state.last_activity.reset();
    session->state.streak_start.reset();
  }
}

std::vector<std::string> apply_remote_commands(const HeartbeatHandles& h, std::span<const core::Command> commands) {
  std::vector<std::string> done;
  bool started = false;
  for (const core::Command& command : commands) {
    // The shared rule: a start ends a wait for a start or a local stop, and says so in the log.
    // Other kinds change nothing here (the reply's pause speaks for them).
    apply_tracking_change(h.config, h.session, [&](core::Config& c) {
      if (command.kind == "start" && kestrum::core::apply_remote_commands(std::span(&command, 1), c).changed) started = true;
    });
    if (command.kind != "start") {
      core::agent_log("heartbeat: bridge command " + std::string(core::command_kind_for_log(command.kind)) + ", acknowledged (reply.pause is authoritative)");
    }
    done.push_back(command.id);
  }
  if (started) {
    std::lock_guard lock(h.connect_state->mutex);
    if (h.connect_state->word == "done") h.connect_state->word = "idle";
  }
  return done;
}

void apply_reply_pause(const HeartbeatHandles& h, const core::ReplyPause& pause, const std::optional<core::PauseChange>& sent) {
  if (pause.kind == core::ReplyPause::Kind::kAbsent) return;
  {
    std::lock_guard lock(h.config->mutex);
    if (!(h.config->config.pending_pause_change == sent)) return;  // a local change the server has not seen
  }
  apply_tracking_change(h.config, h.session, [&](core::Config& c) { kestrum::core::apply_reply_pause(pause, c); });
}

void clear_sent_pause_change(const core::ConfigHandle& config, const core::PauseChange& sent) {
  std::optional<core::ConfigSnapshot> snapshot;
  {
    std::lock_guard lock(config->mutex);
    if (config->config.pending_pause_change && *config->config.pending_pause_change == sent) {
      config->config.pending_pause_change.reset();
      snapshot = core::serialize_config(config->config);
    }
  }
  if (snapshot) core::save_config(std::move(*snapshot));
}

}  // namespace kestrum::sync::desktop
