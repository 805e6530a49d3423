#include "shell/shell_world.h"

#include <chrono>
#include <condition_variable>
#include <future>

#include "app/assets.h"
#include "app/context.h"
#include "core/outbox.h"

namespace kestrum::test {

using shell::AppState;
using shell::StartupSlots;

std::vector<std::string> CallLog::with_prefix(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& e : entries()) {
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  }
  return out;
}

core::Segment test_segment(const std::string& start, const std::string& app) {
  core::Segment s;
  s.start = start;
  s.end = start;
  s.app_name = app;
  return s;
}

core::AiSessionOut test_session(const std::string& id) {
  core::AiSessionOut a;
  a.tool = "claude-code";
  a.start = "2026-12-17T08:00:00+00:00";
  a.end = "2026-12-17T08:10:00+00:00";
  a.source = "probe";
  a.external_id = id;
  return a;
}

shell::ShellPlugs recording_plugs(std::shared_ptr<CallLog> log, const platform::Clock* clock) {
  shell::ShellPlugs p;
  p.clock = clock;
  p.start_hook_listener = [log](const AppState&, const StartupSlots&) -> Status {
    log->add("start_hook_listener");
    return {};
  };
  p.start_capture = [log](const AppState& st, const StartupSlots&) -> Result<std::optional<core::WorkerThread>> {
    log->add("start_capture");
    auto t = core::spawn_thread([stop = st.running.stop_request(), segments = st.segments] {
      while (!stop->requested()) stop->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      core::push_segment(segments, test_segment("2026-12-17T08:30:00+00:00", "open"));
    });
    if (!t) return t.error();
    return std::optional<core::WorkerThread>(std::move(*t));
  };
  p.start_uploader = [log](const AppState&, const StartupSlots&) -> Status {
    log->add("start_uploader");
    return {};
  };
  p.start_heartbeat = [log](const AppState&, const StartupSlots&) -> Status {
    log->add("start_heartbeat");
    return {};
  };
  p.start_live_totals = [log](const AppState&) -> Status {
    log->add("start_live_totals");
    return {};
  };
  p.start_tray_refresher = [log](app::DesktopApp&, const AppState&) -> Status {
    log->add("start_tray_refresher");
    return {};
  };
  p.build_tray = [log](app::DesktopApp&, const AppState&, const shell::ShellPlugs&) -> Status {
    log->add("build_tray");
    return {};
  };
  p.place_widget = [log](app::DesktopApp&, const AppState&) { log->add("place_widget"); };
  p.apply_widget_mode = [log](app::DesktopApp&, const AppState& st, shell::WidgetMode mode) -> std::string {
    log->add("apply_widget_mode " + std::string(shell::widget_mode_name(mode)));
    std::lock_guard lock(st.widget->mutex);
    st.widget->state.mode = mode;
    st.widget->state.up = mode == shell::WidgetMode::kActivity;
    return st.widget->state.up ? "up" : "down";
  };
  p.surface_widget = [log](app::DesktopApp&, const AppState&) { log->add("surface_widget"); };
  p.apply_autostart = [log](app::DesktopApp&, bool on) { log->add(std::string("apply_autostart ") + (on ? "on" : "off")); };
  p.is_packaged = [] { return false; };
  p.package_kind = [] { return std::string(); };
  p.start_update_install = [log](app::DesktopApp&, const AppState&) { log->add("start_update_install"); };
  p.make_updater = [log](const app::AppContext&) -> Result<sync::release::Updater> {
    log->add("make_updater");
    return make_error("no updater in this test");
  };
  p.offer_update = [log](app::DesktopApp&, const AppState&, std::string_view version) {
    log->add("offer_update " + std::string(version));
  };
  p.track_event = [log](std::string_view name, const nlohmann::json& props) {
    log->add("track " + std::string(name) + " " + props.dump());
  };
  p.apply_pause = [log](const core::ConfigHandle& config, const core::SessionHandle&, std::optional<std::uint32_t> minutes,
                        std::int64_t now) -> Result<core::Config> {
    log->add("apply_pause " + (minutes ? std::to_string(*minutes) : std::string("none")) + " " + std::to_string(now));
    std::lock_guard lock(config->mutex);
    config->config.tracking = false;
    config->config.pause = core::Pause{minutes ? std::to_string(*minutes) + "min" : "manual", std::nullopt, now};
    return config->config;
  };
  p.apply_resume = [log](const core::ConfigHandle& config, const core::SessionHandle&, std::int64_t now) -> Result<core::Config> {
    log->add("apply_resume " + std::to_string(now));
    std::lock_guard lock(config->mutex);
    config->config.tracking = !config->config.device_token.empty();
    config->config.pause.reset();
    return config->config;
  };
  p.is_browser_app = [](std::string_view name) { return name.find("firefox") != std::string_view::npos; };
  p.send_crash_reports = [log] { log->add("send_crash_reports"); };
  return p;
}

CommandWorld::CommandWorld(bool test_mode, core::Config config, const std::function<void(shell::ShellPlugs&)>& adjust) {
  clock.set_wall_sec(1765944306);
  plugs = recording_plugs(log, &clock);
  if (adjust) adjust(plugs);
  auto b = std::make_unique<platform::desktop::FakeBackend>();
  backend = b.get();
  app = std::make_unique<app::DesktopApp>(std::move(b), app::generate_context(app::EMBEDDED_ASSETS), 2);
  config.test = test_mode;
  state = std::make_shared<AppState>(
      shell::build_app_state(shell::make_early_parts(std::move(config)), test_mode, clock.unix_now()));
  Status s = shell::register_commands(*app, state, plugs);
  if (!s) throw std::runtime_error(s.error_text());
}

std::string CommandWorld::call(const std::string& name, const nlohmann::json& args) {
  nlohmann::json msg = {{"cmd", name}, {"args", args}};
  std::size_t before = backend->replies.size();
  backend->page_sends("mini", "kestrum://localhost", msg.dump());
  if (backend->replies.size() == before) return "<no answer>";
  return backend->replies.back();
}

std::string CommandWorld::call_async(const std::string& name, const nlohmann::json& args) {
  const app::CommandEntry* entry = app->commands().find(name);
  if (entry == nullptr || !entry->async) return "<not async>";
  app::CommandCall c;
  c.name = name;
  c.args = args;
  c.label = "mini";
  c.origin = "kestrum://localhost";
  auto done = std::make_shared<std::promise<std::string>>();
  entry->async(c, app::Responder(name, [done](app::CommandResult r) { done->set_value(app::reply_text(r)); }));
  return done->get_future().get();
}

}  // namespace kestrum::test
