#include "capture/tracking.h"

#include <functional>
#include <mutex>
#include <utility>

namespace kestrum {
namespace {

// Runs `change` on the configuration under its lock; snapshots only when something changed, saves
// outside the lock, then clears the session's times when tracking ended up off.
Config change_config(const ConfigHandle& config, const SessionHandle& session,
                     const std::function<void(Config&)>& change) {
  std::optional<ConfigSnapshot> snapshot;
  Config result;
  {
    std::lock_guard lock(config->mutex);
    const Config before = config->config;
    change(config->config);
    if (!(config->config == before)) snapshot = serialize_config(config->config);
    result = config->config;
  }
  if (snapshot) save_config(std::move(*snapshot));
  if (!result.tracking) clear_session_times(session);
  return result;
}

}  // namespace

std::string pause_reason_label(std::optional<std::uint32_t> minutes) {
  if (!minutes) return "manual";
  if (*minutes == 60) return "1hour";
  return std::to_string(*minutes) + "min";
}

void clear_session_times(const SessionHandle& session) {
  std::lock_guard lock(session->mutex);
  session->state.started_at.reset();
  session->state.last_activity.reset();
  session->state.streak_start.reset();
}

Config apply_pause(const ConfigHandle& config, const SessionHandle& session,
                   std::optional<std::uint32_t> minutes, std::int64_t now) {
  return change_config(config, session, [&](Config& c) {
    c.tracking = false;
    Pause p;
    p.reason = pause_reason_label(minutes);
    if (minutes) p.until = now + static_cast<std::int64_t>(*minutes) * 60;
    p.at = now;
    c.pending_pause_change = PauseChange{"pause", now, p.until};
    c.pause = std::move(p);
  });
}

Config apply_resume(const ConfigHandle& config, const SessionHandle& session, std::int64_t now) {
  return change_config(config, session, [&](Config& c) {
    c.tracking = !c.device_token.empty();
    c.pause.reset();
    c.confirm_pending = false;
    c.pending_pause_change = PauseChange{"resume", now, std::nullopt};
  });
}

}  // namespace kestrum
