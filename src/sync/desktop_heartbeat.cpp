#include "sync/desktop_heartbeat.h"

#include <algorithm>
#include <cmath>

#include "core/agent_log.h"
#include "core/json_writer.h"
#include "core/utf8.h"
#include "sync/device_api.h"

namespace kestrum::desktop {
namespace {

inline constexpr std::string_view kHeartbeatPath = "/api/desktop/heartbeat";

// The first `max_chars` characters (a shorter text whole); a cut never splits a character.
std::string_view char_prefix(std::string_view s, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < s.size() && chars < max_chars; ++chars) {
    const std::size_t len = utf8_sequence_length(s, end);
    end += len == 0 ? 1 : len;
  }
  return s.substr(0, end);
}

void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& value,
                     std::size_t max_chars) {
  w.key(key);
  if (value) {
    w.string(char_prefix(*value, max_chars));
  } else {
    w.null();
  }
}

Result<HeartbeatResponse> exchange(const HttpClient* client, const Config& copy, std::string body) {
  if (client == nullptr) return Error{std::string(word::kOffline)};
  PreparedRequest request = client->post(device_api_url(copy.server_url, kHeartbeatPath));
  request.json(std::move(body));
  Result<platform::HttpResponse> reply = device_api_send(copy.device_token, std::move(request));
  if (!reply) return reply.error();
  return read_json_reply<HeartbeatResponse>(*reply);
}

bool stopped(const Config& c) { return c.pause && c.pause->reason == "stopped"; }

// The remote resume: tracking again when paired, no pause, no wait for a start. A change the
// server asked for is not reported back.
void remote_resume(Config& c) {
  c.tracking = !c.device_token.empty();
  c.pause.reset();
  c.confirm_pending = false;
}

Pause pause_from_wire(const WirePause& wire) {
  Pause pause;
  pause.at = wire.at;
  pause.until = wire.until;
  if (!wire.until) {
    pause.reason = "manual";
    return pause;
  }
  const double minutes = (static_cast<double>(*wire.until) - static_cast<double>(wire.at)) / 60.0;
  const auto whole = static_cast<std::uint32_t>(std::clamp(std::round(minutes), 0.0, 4294967295.0));
  pause.reason = whole == 60 ? std::string("1hour") : std::to_string(whole) + "min";
  return pause;
}

void apply_heartbeat_reply(const HeartbeatHandles& h, const HeartbeatServices& s, HeartbeatState& state,
                           const HeartbeatResponse& reply, const std::optional<PauseChange>& sent) {
  state.done_ids = apply_remote_commands(h, reply.commands);
  {
    std::lock_guard lock(h.project_prompt->mutex);
    h.project_prompt->prompt = reply.prompt;
  }
  if (s.set_tray_locale) {
    const bool usable = reply.locale && !reply.locale->empty() && reply.locale->size() <= HEARTBEAT_LOCALE_MAX_BYTES;
    s.set_tray_locale(usable ? reply.locale : std::nullopt);
  }
  if (reply.pause.kind != ReplyPause::Kind::kAbsent) apply_reply_pause(h, reply.pause, sent);
}

}  // namespace

std::string heartbeat_body(const HeartbeatTracking& t, std::span<const std::string> done_ids,
                           const std::optional<PauseChange>& pause_change) {
  const bool working = t.state == "active" || t.state == "idle";
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("state");
  w.string(t.state);
  w.key("until");
  if (t.until) {
    w.int64(*t.until);
  } else {
    w.null();
  }
  optional_string(w, "app", working ? t.current_app : std::nullopt, HEARTBEAT_APP_MAX_CHARS);
  optional_string(w, "title", working ? t.current_title : std::nullopt, HEARTBEAT_TITLE_MAX_CHARS);
  w.key("done");
  w.begin_array();
  for (const std::string& id : done_ids) w.string(id);
  w.end_array();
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
  const platform::WallTime now = clock.wall_now();
  const std::uint64_t nanos = now.sec < 0 ? 0 : now.nsec;
  return std::chrono::seconds(HEARTBEAT_INTERVAL_SECS + state.backoff + nanos % (state.backoff / 2 + 1));
}

void heartbeat_round(const HeartbeatHandles& h, const HeartbeatServices& s, HeartbeatState& state) {
  const Config copy = config_copy(h.config);
  if (copy.device_token.empty()) {
    if (s.fetch_chat_projects) s.fetch_chat_projects(copy, false);
    return;
  }
  const bool parked = h.auth_failed->load();
  if (s.fetch_chat_projects) s.fetch_chat_projects(copy, !parked);
  if (parked) return;

  const HeartbeatTracking tracking = s.tracking(s.clock->unix_now(), copy);
  const std::optional<PauseChange> sent = copy.pending_pause_change;
  Result<HeartbeatResponse> reply = exchange(s.client, copy, heartbeat_body(tracking, state.done_ids, sent));
  if (!reply) {
    if (reply.error_text() == word::kSignedOut) {
      h.auth_failed->store(true);
      agent_log("heartbeat rejected with 401 — pairing invalid; parked until re-pair");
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
  const Config copy = config_copy(h.config);
  if (s.fetch_chat_projects) s.fetch_chat_projects(copy, !copy.device_token.empty());
  while (h.running->load() && (stop == nullptr || !stop->requested())) {
    s.clock->wait_for(heartbeat_wait(state, *s.clock), stop);
    heartbeat_round(h, s, state);
  }
}

void apply_tracking_change(const ConfigHandle& config, const SessionHandle& session,
                           const std::function<void(Config&)>& change) {
  std::optional<ConfigSnapshot> snapshot;
  bool tracking = false;
  {
    std::lock_guard lock(config->mutex);
    const Config before = config->config;
    change(config->config);
    if (!(config->config == before)) snapshot = serialize_config(config->config);
    tracking = config->config.tracking;
  }
  if (snapshot) save_config(std::move(*snapshot));
  if (!tracking) {
    std::lock_guard lock(session->mutex);
    session->state.started_at.reset();
    session->state.last_activity.reset();
    session->state.streak_start.reset();
  }
}

std::vector<std::string> apply_remote_commands(const HeartbeatHandles& h, std::span<const Command> commands) {
  std::vector<std::string> done;
  bool started = false;
  for (const Command& command : commands) {
    enum class Outcome : std::uint8_t { kApplied, kIgnored, kOther } outcome = Outcome::kOther;
    apply_tracking_change(h.config, h.session, [&](Config& c) {
      if (command.kind != "start") return;
      if (c.confirm_pending || stopped(c)) {
        remote_resume(c);
        outcome = Outcome::kApplied;
      } else {
        outcome = Outcome::kIgnored;
      }
    });
    switch (outcome) {
      case Outcome::kApplied:
        agent_log("heartbeat: remote start applied");
        started = true;
        break;
      case Outcome::kIgnored:
        agent_log("heartbeat: remote start ignored (device not stopped)");
        break;
      case Outcome::kOther:
        agent_log("heartbeat: bridge command " + command.kind + ", acknowledged (reply.pause is authoritative)");
        break;
    }
    done.push_back(command.id);
  }
  if (started) {
    std::lock_guard lock(h.connect_state->mutex);
    if (h.connect_state->word == "done") h.connect_state->word = "idle";
  }
  return done;
}

void apply_reply_pause(const HeartbeatHandles& h, const ReplyPause& pause, const std::optional<PauseChange>& sent) {
  if (pause.kind == ReplyPause::Kind::kAbsent) return;
  {
    std::lock_guard lock(h.config->mutex);
    if (!(h.config->config.pending_pause_change == sent)) return;  // a local change the server has not seen
  }
  apply_tracking_change(h.config, h.session, [&](Config& c) {
    if (c.confirm_pending || stopped(c)) return;
    if (pause.kind == ReplyPause::Kind::kNull) {
      remote_resume(c);
      return;
    }
    c.tracking = false;
    c.pause = pause_from_wire(pause.pause);
  });
}

void clear_sent_pause_change(const ConfigHandle& config, const PauseChange& sent) {
  std::optional<ConfigSnapshot> snapshot;
  {
    std::lock_guard lock(config->mutex);
    if (config->config.pending_pause_change && *config->config.pending_pause_change == sent) {
      config->config.pending_pause_change.reset();
      snapshot = serialize_config(config->config);
    }
  }
  if (snapshot) save_config(std::move(*snapshot));
}

}  // namespace kestrum::desktop
