#include "capture/tracking.h"

#include <functional>
#include <mutex>
#include <utility>

namespace kestrum::capture {
namespace {

// Runs `change` on the configuration under its lock; snapshots only when something changed, saves
// outside the lock, then clears the session's times when tracking ended up off.
core::Config change_config(const core::ConfigHandle& config, const core::SessionHandle& session,
                     const std::function<void(core::Config&)>& change) {
  std::optional<core::ConfigSnapshot> snapshot;
  core::Config result;
  {
    std::lock_guard lock(config->mutex);
    const core::Config before = config->config;
    change(config->config);
    if (!(config->config == before)) snapshot = core::serialize_config(config->config);
    result = config->config;
  }
  if (snapshot) core::save_config(std::move(*snapshot));
  if (!result.tracking) clear_session_times(session);
  return result;
}

}  // namespace

std::string pause_reason_label(std::optional<std::uint32_t> minutes) {
  if (!minutes) return "manual";
  if (*minutes == 60) return "1hour";
  return std::to_string(*minutes) + "min";
}

void clear_session_times(const core::SessionHandle& session) {
  std::lock_guard lock(session->mutex);
  session->state.started_at.reset();
  session->state.last_activity.reset();
  session->state.streak_start.reset();
}

core::Config apply_pause(const core::ConfigHandle& config, const core::SessionHandle& session,
                   std::optional<std::uint32_t> minutes, std::int64_t now) {
  return change_config(config, session, [&](core::Config& c) {
    c.tracking = false;
    core::Pause p;
    p.reason = pause_reason_label(minutes);
    if (minutes) p.until = now + static_cast<std::int64_t>(*minutes) * 60;
    p.at = now;
    c.pending_pause_change = core::PauseChange{"pause", now, p.until};
    c.pause = std::move(p);
  });
}

core::Config apply_resume(const core::ConfigHandle& config, const core::SessionHandle& session, std::int64_t now) {
  return change_config(config, session, [&](core::Config& c) {
    c.tracking = !c.device_token.empty();
    c.pause.reset();
    c.confirm_pending = false;
    c.pending_pause_change = core::PauseChange{"resume", now, std::nullopt};
  });
}

}  // namespace kestrum::capture
