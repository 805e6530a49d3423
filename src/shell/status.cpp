#include "shell/status.h"

#include <limits>
#include <mutex>

#include "core/json_writer.h"
#include "shell/status_json.h"
#include "shell/session_snapshot.h"

namespace kestrum::shell {

namespace {

// now - stamp, saturating at the range of the type.
std::int64_t age(std::int64_t now, std::int64_t stamp) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, stamp, &out)) {
    return stamp < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

bool recent(std::int64_t now, std::int64_t stamp, std::int64_t window) { return stamp > 0 && age(now, stamp) < window; }

}  // namespace

std::string status_payload(const AppState& st, std::int64_t now_at_call, const TrayLocale& locale,
                           const std::function<bool(std::string_view)>& is_browser_app) {
  // 1. The configuration.
  bool paired = false, tracking = false, extension_prompted = false;
  std::optional<core::Pause> pause;
  {
    std::lock_guard lock(st.config->mutex);
    const core::Config& c = st.config->config;
    paired = !c.device_token.empty();
    tracking = c.tracking;
    extension_prompted = c.extension_prompted;
    pause = c.pause;
  }
  // 2. Now.
  const std::int64_t now = now_at_call;
  // 3. The session.
  SessionSnapshot session;
  {
    std::lock_guard lock(st.session->mutex);
    session = snapshot_session(st.session->state, now, paired && tracking, pause);
  }
  // 4. The browser in front.
  const bool browser_focused =
      paired && tracking && session.current_app && is_browser_app && is_browser_app(*session.current_app);
  // 5.-9. The buffers, the sign-in word and the icons, held together.
  std::lock_guard seg_lock(st.segments->mutex);
  const std::size_t buffered = st.segments->items.size();
  std::lock_guard ai_lock(st.ai_sessions->mutex);
  const std::size_t buffered_ai = st.ai_sessions->items.size();
  const bool auth_failed = st.auth_failed->load();
  const std::uint64_t today_sec = st.today->today_sec.load();
  const std::uint64_t ai_today_sec = st.today->ai_today_sec.load();
  const std::uint64_t productive_sec = st.today->today_productive_sec.load();
  const std::uint64_t target_sec = st.today->target_sec.load();
  const std::uint64_t last_ai = st.today->last_ai_activity.load();
  std::lock_guard connect_lock(st.connect_state->mutex);
  const std::string connect_state = st.connect_state->word;
  std::lock_guard icons_lock(st.app_icons->mutex);
  const std::size_t icon_count = st.app_icons->icons.size();
  // 10.-11. The extension's contact.
  const std::int64_t seen = st.extension_seen_at->load();
  const std::int64_t keyless = st.extension_keyless_at->load();
  const bool extension_active = recent(now, seen, EXTENSION_ACTIVE_SECS);
  const bool extension_needs_key = !extension_active && recent(now, keyless, EXTENSION_ACTIVE_SECS);
  // 12. The project prompt.
  std::lock_guard prompt_lock(st.project_prompt->mutex);
  const std::optional<core::ProjectPrompt> prompt = st.project_prompt->prompt;
  // 13. The server's tray locale.
  const std::optional<std::string> server_locale = locale.server_locale();
  // 14. AI activity within the last minute (a signed comparison; never for a stamp of 0).
  const bool ai_active = last_ai > 0 && last_ai <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                         age(now, static_cast<std::int64_t>(last_ai)) < AI_ACTIVE_SECS;

  std::string out;
  core::json::Writer w(out);
  w.begin_object();
  w.key("paired");
  w.boolean(paired);
  w.key("tracking");
  w.boolean(tracking);
  w.key("buffered");
  w.uint(buffered);
  w.key("buffered_ai");
  w.uint(buffered_ai);
  w.key("auth_failed");
  w.boolean(auth_failed);
  w.key("today_sec");
  w.uint(today_sec);
  w.key("ai_today_sec");
  w.uint(ai_today_sec);
  w.key("today_productive_sec");
  w.uint(productive_sec);
  w.key("target_sec");
  w.uint(target_sec);
  w.key("ai_active");
  w.boolean(ai_active);
  w.key("connect_state");
  w.string(connect_state);
  write_status_session(w, session);
  w.key("icon_count");
  w.uint(icon_count);
  write_status_os(w);
  write_status_screen_access(w);
  w.key("extension_active");
  w.boolean(extension_active);
  w.key("extension_needs_key");
  w.boolean(extension_needs_key);
  w.key("browser_focused");
  w.boolean(browser_focused);
  w.key("extension_prompted");
  w.boolean(extension_prompted);
  write_status_project_prompt(w, prompt);
  write_status_locale(w, server_locale);
  w.end_object();
  return out;
}

}  // namespace kestrum::shell
