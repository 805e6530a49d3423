// Every plug of the shell bound to the area that implements it.
#include "shell/plugs.h"

#include <string>

#include "app/desktop_app.h"
#include "capture/app_kind.h"
#include "capture/capture_loop.h"
#include "capture/chat_project_refresh.h"
#include "capture/hook_control.h"
#include "capture/hook_listener.h"
#include "capture/tracking.h"
#include "shell/autostart.h"
#include "shell/crash_flight.h"
#include "shell/session_snapshot.h"
#include "shell/tray.h"
#include "shell/tray_locale.h"
#include "shell/update.h"
#include "shell/widget.h"
#include "sync/desktop_heartbeat.h"
#include "sync/device_api.h"
#include "sync/extension_link.h"
#include "sync/live_totals.h"
#include "sync/project_list.h"
#include "sync/telemetry.h"
#include "sync/upload_loop.h"

namespace kestrum::shell {

namespace {

// Starts `body` on an unnamed worker thread and lets it run on its own.
template <class F>
Status start_detached(F&& body) {
  auto t = core::spawn_thread(std::forward<F>(body));
  if (!t) return t.error();
  t->detach();
  return {};
}

// What the heartbeat reports: the session snapshot's word, the pause's end and, while recording,
// the application and title.
sync::desktop::HeartbeatTracking heartbeat_tracking(const core::SessionHandle& session, std::int64_t now, const core::Config& copy) {
  SessionSnapshot snap;
  {
    std::lock_guard lock(session->mutex);
    snap = snapshot_session(session->state, now, copy.tracking, copy.pause);
  }
  sync::desktop::HeartbeatTracking t;
  t.state = snap.state;
  if (snap.pause) t.until = snap.pause->until;
  t.current_app = snap.current_app;
  t.current_title = snap.current_title;
  return t;
}

}  // namespace

capture::CaptureHandles capture_handles(const AppState& st, const StartupSlots& slots) {
  return capture::CaptureHandles{st.config,
                        st.segments,
                        st.ai_sessions,
                        st.running.flag(),
                        st.today,
                        st.session,
                        st.app_icons,
                        st.extension_seen_at,
                        st.chat_projects,
                        slots.screenshot_queue,
                        slots.screenshots_allowed,
                        std::move(slots.channels->tab_rx),
                        std::move(slots.channels->web_observation_rx)};
}

ShellPlugs default_shell_plugs(const platform::Clock& clock, std::uint16_t hook_listener_port) {
  ShellPlugs p;
  // The capture loop on the display, which starts the AI-session collector.
  p.start_capture = [&clock](const AppState& st, const StartupSlots& slots) -> Result<std::optional<core::WorkerThread>> {
    capture::CaptureThreadSources sources;
    sources.clock = &clock;
    sources.open_activity = [] { return platform::open_activity_source(platform::system_environment()); };
    Result<core::WorkerThread> t = capture::start_capture_thread(capture_handles(st, slots), capture::ai_collector_starter(clock),
                                                  st.running.stop_request(), std::move(sources));
    if (!t) return t.error();
    return std::optional<core::WorkerThread>(std::move(*t));
  };
  p.start_uploader = [&clock](const AppState& st, const StartupSlots& slots) -> Status {
    sync::UploaderHandles h{st.config,       st.segments,          st.ai_sessions,        st.running.flag(),
                      st.auth_failed, slots.in_flight, slots.screenshot_queue, slots.screenshots_allowed};
    return start_detached([h = std::move(h), &clock] { sync::uploader_loop(h, sync::shared_http_client(), clock); });
  };
  p.start_heartbeat = [&clock](const AppState& st, const StartupSlots&) -> Status {
    sync::desktop::HeartbeatHandles h{st.config,      st.session,        st.app_icons,    st.running.flag(),
                       st.auth_failed, st.project_prompt, st.connect_state};
    sync::desktop::HeartbeatServices services;
    services.client = sync::api_http_client();
    services.clock = &clock;
    services.tracking = [session = st.session](std::int64_t now, const core::Config& copy) {
      return heartbeat_tracking(session, now, copy);
    };
    services.fetch_chat_projects = [fetched_at = std::make_shared<std::optional<platform::MonotonicInstant>>(),
                                    projects = st.chat_projects, config = st.config](const core::Config& copy, bool allowed) {
      capture::ChatProjectsRefreshEnv env;
      env.fetch = [](const core::Config& c) { return sync::fetch_project_list(sync::api_http_client(), c.server_url, c.device_token); };
      capture::fetch_chat_projects(*fetched_at, projects, config, copy, allowed, env);
    };
    services.set_tray_locale = [](std::optional<std::string> locale) {
      set_tray_locale(locale ? std::optional<std::string_view>(*locale) : std::nullopt);
    };
    return start_detached([h = std::move(h), services = std::move(services), stop = st.running.stop_request()] {
      sync::desktop::heartbeat_loop(h, services, stop.get());
    });
  };
  p.start_live_totals = [](const AppState& st) -> Status {
    sync::TotalsHandles h{st.running.flag(), st.auth_failed, st.config, st.today};
    return start_detached([h = std::move(h)] { sync::live_totals_loop(h); });
  };
  p.start_tray_refresher = [](app::DesktopApp& app, const AppState& st) { return start_tray_refresher(app, st); };
  p.build_tray = [](app::DesktopApp& app, const AppState& st, const ShellPlugs& plugs) {
    return build_tray(app, st, plugs);
  };
  p.place_widget = [](app::DesktopApp& app, const AppState& st) { place_widget(app, st.widget, st.config); };
  p.apply_widget_mode = [](app::DesktopApp& app, const AppState& st, WidgetMode mode) {
    return apply_widget_mode(app, st.widget, mode);
  };
  p.surface_widget = [](app::DesktopApp& app, const AppState& st) { surface_widget(app, st.widget, st.config); };
  p.apply_autostart = [](app::DesktopApp&, bool on) { apply_autostart(is_packaged(), on); };
  p.is_packaged = [] { return is_packaged(); };
  p.package_kind = [] { return package_kind(); };
  p.make_updater = program_desktop_updater;
  p.offer_update = [](app::DesktopApp& app, const AppState& st, std::string_view version) {
    offer_update_in_tray(app, st, version);
  };
  p.track_event = [](std::string_view name, const nlohmann::json& props) { sync::track_event(name, props); };
  p.apply_pause = [](const core::ConfigHandle& config, const core::SessionHandle& session, std::optional<std::uint32_t> minutes,
                     std::int64_t now) -> Result<core::Config> { return capture::apply_pause(config, session, minutes, now); };
  p.apply_resume = [](const core::ConfigHandle& config, const core::SessionHandle& session, std::int64_t now) -> Result<core::Config> {
    return capture::apply_resume(config, session, now);
  };
  p.is_browser_app = [](std::string_view name) { return capture::is_browser_app(name); };
  p.send_crash_reports = [] { crash_flight().request(); };
  // The loopback API, with its control operations over the pause plugs and the application slot.
  p.start_hook_listener = [pause = p.apply_pause, resume = p.apply_resume, autostart = p.apply_autostart,
                           hook_listener_port](const AppState& st, const StartupSlots& slots) -> Status {
    capture::HookControlParts parts;
    parts.config = st.config;
    parts.session = st.session;
    parts.apply_pause = [pause](const core::ConfigHandle& c, const core::SessionHandle& s, std::optional<std::uint32_t> minutes,
                                std::int64_t now) {
      Result<core::Config> r = pause(c, s, minutes, now);
      return r ? *r : core::config_copy(c);
    };
    parts.apply_resume = [resume](const core::ConfigHandle& c, const core::SessionHandle& s, std::int64_t now) {
      Result<core::Config> r = resume(c, s, now);
      return r ? *r : core::config_copy(c);
    };
    parts.tracking_state_json = [](const core::SessionHandle& s, const core::Config& copy) {
      return nlohmann::json::parse(tracking_state_json(s, copy));
    };
    parts.link_extension = [](std::string_view server_url, std::string_view device_token, std::string_view token) {
      return sync::link_extension(sync::api_http_client(), server_url, device_token, token);
    };
    parts.apply_autostart = [slot = slots.app_handle, autostart](bool on) {
      std::lock_guard lock(slot->mutex);
      if (app::DesktopApp* app = slot->app) app->post([app, autostart, on] { autostart(*app, on); });
    };
    capture::HookListenerContext ctx;
    ctx.tab_tx = std::move(slots.channels->tab_tx);
    ctx.web_observation_tx = std::move(slots.channels->web_observation_tx);
    ctx.listener_key = slots.listener_key;
    ctx.control = capture::make_hook_control(std::move(parts));
    ctx.extension_seen_at = st.extension_seen_at;
    ctx.extension_keyless_at = st.extension_keyless_at;
    ctx.port = hook_listener_port;
    return start_detached([ctx = std::move(ctx)]() mutable { capture::hook_listener_start(std::move(ctx)); });
  };
  // The tray's "update" item installs over the same updater, package test and tray offer as the
  // update commands.
  p.start_update_install = [services = UpdateServices{p.is_packaged, p.make_updater, p.offer_update}](
                               app::DesktopApp& app, const AppState& st) { start_update_install(app, st, services); };
  return p;
}

}  // namespace kestrum::shell
