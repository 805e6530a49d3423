// Pause and resume of activity recording: the two operations every local way of pausing or
// resuming goes through (tray, frontend commands, the browser extension's routes), and the label
// of a pause. Both change the shared configuration under its lock, record the change for the
// heartbeat to report, save config.json only when something changed, and clear the live
// session's times when tracking ends up off. The capture loop reads the result on its next tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/config_handle.h"
#include "core/today.h"

namespace kestrum::capture {

// "manual" without minutes, "1hour" for 60, otherwise the minutes in decimal and "min".
std::string pause_reason_label(std::optional<std::uint32_t> minutes);

// Tracking off with a pause (timed when minutes are given) begun at `now` (Unix seconds).
// Answers a copy of the configuration after the change.
core::Config apply_pause(const core::ConfigHandle& config, const core::SessionHandle& session,
                   std::optional<std::uint32_t> minutes, std::int64_t now);
// Tracking on when the device is paired (off otherwise), no pause, nothing to confirm.
core::Config apply_resume(const core::ConfigHandle& config, const core::SessionHandle& session, std::int64_t now);

// The session's start, last-activity and streak times cleared; the minute series and the current
// application and title stay.
void clear_session_times(const core::SessionHandle& session);

}  // namespace kestrum::capture
