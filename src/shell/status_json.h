// Members with structured or fixed values inside the compact objects the agent assembles: the
// status reply to the frontend, the configuration answer and the heartbeat body. Each writer
// appends one member (key and value) to the object being written; an optional value that holds
// nothing is written as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json_writer.h"
#include "core/server_records.h"

namespace kestrum::shell {

inline constexpr std::size_t SESSION_WAVE_SLOTS = 30;

// The tracking session as the frontend sees it.
struct SessionSnapshot {
  std::string state;  // "active", "idle", "off", "stopped" or "paused"
  std::optional<std::int64_t> started_at_ms;  // session start, Unix seconds times 1000
  std::optional<std::string> current_app;
  std::optional<std::string> current_title;
  std::int64_t streak_sec = 0;
  // Share of each minute with activity, the oldest minute first and the current one last.
  std::array<float, SESSION_WAVE_SLOTS> wave{};
  std::optional<core::Pause> pause;
};

// Status reply.
void write_status_session(core::json::Writer& w, const SessionSnapshot& snapshot);
void write_status_os(core::json::Writer& w);                 // "os": the build's OS word
void write_status_screen_access(core::json::Writer& w);      // "screen_access": null
void write_status_project_prompt(core::json::Writer& w, const std::optional<core::ProjectPrompt>& prompt);
void write_status_locale(core::json::Writer& w, const std::optional<std::string>& locale);
// Configuration answer.
void write_widget_pos_field(core::json::Writer& w, const std::optional<core::WidgetPos>& pos);
void write_pause_field(core::json::Writer& w, const std::optional<core::Pause>& pause);
// Configuration answer ("pending_pause_change") and heartbeat body ("pauseChange").
void write_pause_change_field(core::json::Writer& w, std::string_view key, const std::optional<core::PauseChange>& change);

}  // namespace kestrum::shell
