#include "shell/app_state.h"

namespace kestrum::shell {

std::string_view widget_mode_name(WidgetMode mode) {
  switch (mode) {
    case WidgetMode::kDot: return "dot";
    case WidgetMode::kPill: return "pill";
    case WidgetMode::kPanel: return "panel";
    case WidgetMode::kActivity: return "activity";
  }
  return "dot";
}

std::optional<WidgetMode> widget_mode_by_name(std::string_view name) {
  for (WidgetMode m : {WidgetMode::kDot, WidgetMode::kPill, WidgetMode::kPanel, WidgetMode::kActivity}) {
    if (widget_mode_name(m) == name) return m;
  }
  return std::nullopt;
}

EarlyParts make_early_parts(core::Config config) {
  EarlyParts p;
  p.config = core::make_config_handle(std::move(config));
  p.segments = core::make_segment_buffer();
  p.ai_sessions = core::make_ai_session_buffer();
  p.auth_failed = core::make_shared_flag(false);
  return p;
}

core::SessionState demo_session(std::int64_t now) {
  core::SessionState s;
  s.started_at = now - 1200;
  s.last_activity = now;
  s.streak_start = now - 1200;
  // Floor division, so a time before 1970 still lands in its own minute.
  std::int64_t minute = now / 60 - ((now % 60 < 0) ? 1 : 0);
  for (std::int64_t m = minute - 29; m <= minute; ++m) s.minute_activity.emplace_back(m, 45u);
  s.current_app = "Kestrum";
  s.current_title = "Test mode";
  return s;
}

std::string initial_connect_state(const core::Config& config) {
  return config.confirm_pending && !config.device_token.empty() ? "done" : "idle";
}

AppState build_app_state(EarlyParts early, bool test_mode, std::int64_t now) {
  AppState st;
  st.config = std::move(early.config);
  st.segments = std::move(early.segments);
  st.ai_sessions = std::move(early.ai_sessions);
  st.running = early.running;
  st.auth_failed = std::move(early.auth_failed);
  st.today = std::make_shared<core::TodayTotals>();
  st.session = std::make_shared<core::SharedSession>();
  if (test_mode) st.session->state = demo_session(now);
  {
    std::lock_guard lock(st.config->mutex);
    st.connect_state = sync::make_connect_state(initial_connect_state(st.config->config));
  }
  st.connect_attempt = std::make_shared<std::atomic<std::uint64_t>>(0);
  st.widget = std::make_shared<SharedWidget>();
  st.app_icons = core::make_app_icons();
  st.extension_seen_at = std::make_shared<std::atomic<std::int64_t>>(0);
  st.extension_keyless_at = std::make_shared<std::atomic<std::int64_t>>(0);
  st.project_prompt = std::make_shared<sync::ProjectPromptState>();
  st.test_mode = test_mode;
  return st;
}

}  // namespace kestrum::shell
