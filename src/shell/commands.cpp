#include "shell/commands.h"

#include <mutex>
#include <utility>

#include "app/commands.h"
#include "app/desktop_app.h"
#include "core/json_record.h"
#include "core/json_writer.h"
#include "kestrum/build_settings.h"
#include "shell/status.h"
#include "shell/tray_locale.h"
#include "shell/update.h"
#include "shell/widget.h"
#include "sync/crash_report.h"
#include "sync/connect.h"
#include "sync/device_api.h"
#include "sync/server_commands.h"
#include "platform/local_zone.h"

namespace kestrum::shell {

using app::CommandCall;
using app::CommandResult;
using app::Responder;
using Json = nlohmann::json;

std::string config_answer_text(const core::Config& config) {
  std::string out;
  core::json::Writer w(out);
  core::json::write_value(w, config);
  return out;
}

namespace {

// A configuration change made under the config lock, with the snapshot to save after it.
struct ConfigChange {
  core::Config after;
  std::optional<core::ConfigSnapshot> snapshot;
};

// Runs `change` on the configuration under its lock. `change` answers whether to take a snapshot.
template <class F>
ConfigChange change_config(const core::ConfigHandle& handle, F&& change) {
  ConfigChange out;
  std::lock_guard lock(handle->mutex);
  if (change(handle->config)) out.snapshot = core::serialize_config(handle->config);
  out.after = handle->config;
  return out;
}

CommandResult config_answer(const core::Config& config) { return app::json_text_answer(config_answer_text(config)); }

CommandResult save_and_answer(ConfigChange change) {
  if (change.snapshot) core::save_config(std::move(*change.snapshot));
  return config_answer(change.after);
}

CommandResult config_result(Result<core::Config> r) {
  if (!r) return r.error();
  return config_answer(*r);
}

// The live session's times cleared; the minute series, application and title stay.
void reset_session_times(const core::SessionHandle& session) {
  std::lock_guard lock(session->mutex);
  session->state.started_at.reset();
  session->state.last_activity.reset();
  session->state.streak_start.reset();
}

class Commands {
 public:
  Commands(app::DesktopApp& app, std::shared_ptr<const AppState> state, ShellPlugs plugs)
      : app_(app), st_(std::move(state)), plugs_(std::move(plugs)) {}

  std::int64_t now() const { return plugs_.clock->unix_now(); }

  CommandResult track(const CommandCall& call) {
    auto event = app::arg_string(call, "event");
    if (!event) return event.error();
    auto it = call.args.find("props");
    Json props = it == call.args.end() ? Json(nullptr) : *it;
    plugs_.track_event(*event, props);
    return Json(nullptr);
  }

  CommandResult unpair(const CommandCall&) {
    {
      std::lock_guard lock(st_->connect_state->mutex);
      st_->connect_state->word = "idle";
    }
    st_->auth_failed->store(false);
    ConfigChange change = change_config(st_->config, [](core::Config& c) {
      const core::Config before = c;
      c.device_token.clear();
      c.tracking = false;
      c.pause.reset();
      c.confirm_pending = false;
      return c != before;
    });
    if (change.snapshot) core::save_config(std::move(*change.snapshot));
    reset_session_times(st_->session);
    return config_answer(change.after);
  }

  CommandResult get_config(const CommandCall&) { return config_answer(core::config_copy(st_->config)); }

  CommandResult get_status(const CommandCall&) {
    return app::json_text_answer(status_payload(*st_, now(), tray_locale(), plugs_.is_browser_app));
  }

  CommandResult set_privacy(const CommandCall& call) {
    auto screenshots = app::arg_bool(call, "screenshots");
    if (!screenshots) return screenshots.error();
    auto ocr = app::arg_bool(call, "ocr");
    if (!ocr) return ocr.error();
    return save_and_answer(change_config(st_->config, [&](core::Config& c) {
      c.screenshots = *screenshots;
      c.ocr = *ocr;
      plugs_.track_event("privacy_changed", Json{{"screenshots", *screenshots}, {"ocr", *ocr}});
      return true;
    }));
  }

  CommandResult set_tracking(const CommandCall& call) {
    auto on = app::arg_bool(call, "on");
    if (!on) return on.error();
    if (*on) return config_result(plugs_.apply_resume(st_->config, st_->session, now()));
    return config_result(plugs_.apply_pause(st_->config, st_->session, std::nullopt, now()));
  }

  CommandResult stop_session(const CommandCall&) {
    const std::int64_t at = now();
    ConfigChange change = change_config(st_->config, [&](core::Config& c) {
      const core::Config before = c;
      c.tracking = false;
      c.pause = core::Pause{"stopped", std::nullopt, at};
      return c != before;
    });
    if (change.snapshot) core::save_config(std::move(*change.snapshot));
    reset_session_times(st_->session);
    return config_answer(change.after);
  }

  // "direct", or where a packaged build's updates come from: its package's store ("flatpak",
  // "snap"), "store" when its kind is not known.
  CommandResult distribution(const CommandCall&) {
    if (!plugs_.is_packaged()) return Json("direct");
    std::string kind = plugs_.package_kind();
    return Json(kind.empty() ? std::string("store") : kind);
  }

  CommandResult start_session(const CommandCall&) {
    {
      std::lock_guard lock(st_->connect_state->mutex);
      if (st_->connect_state->word == "done") st_->connect_state->word = "idle";
    }
    return config_result(plugs_.apply_resume(st_->config, st_->session, now()));
  }

  CommandResult get_app_icons(const CommandCall&) {
    Json out = Json::object();
    std::lock_guard lock(st_->app_icons->mutex);
    for (const auto& [name, url] : st_->app_icons->icons) out[name] = url;
    return out;
  }

  CommandResult set_autostart(const CommandCall& call) {
    auto on = app::arg_bool(call, "on");
    if (!on) return on.error();
    ConfigChange change = change_config(st_->config, [&](core::Config& c) {
      c.autostart = *on;
      plugs_.track_event("autostart_toggled", Json{{"enabled", *on}});
      return true;
    });
    if (change.snapshot) core::save_config(std::move(*change.snapshot));
    if (!st_->test_mode) plugs_.apply_autostart(app_, *on);
    return config_answer(change.after);
  }

  CommandResult set_ui_locale(const CommandCall& call) {
    auto locale = app::arg_string(call, "locale");
    if (!locale) return locale.error();
    set_ui_tray_locale(*locale);
    return Json(nullptr);
  }

  CommandResult pause_tracking(const CommandCall& call) {
    auto minutes = app::arg_opt_u32(call, "minutes");
    if (!minutes) return minutes.error();
    return config_result(plugs_.apply_pause(st_->config, st_->session, *minutes, now()));
  }

  CommandResult open_dashboard(const CommandCall&) {
    if (st_->test_mode) return make_error("test mode: the dashboard is disabled");
    plugs_.track_event("dashboard_opened", Json{{"source", "desktop"}});
    std::string url;
    {
      std::lock_guard lock(st_->config->mutex);
      url = core::effective_server_url(st_->config->config.server_url);
    }
    if (Status s = app_.open_url(url); !s) return s.error();
    return Json(nullptr);
  }

  CommandResult get_widget_mode(const CommandCall&) {
    WidgetState w;
    {
      std::lock_guard lock(st_->widget->mutex);
      w = st_->widget->state;
    }
    // Whether the screen shows the widget's transparency: without it the page draws nothing
    // translucent (its window is cut to what it draws).
    auto composited = app_.is_composited();
    return Json{{"mode", widget_mode_name(w.mode)}, {"up", w.up}, {"composited", !composited || *composited}};
  }

  CommandResult report_ui_error(const CommandCall& call) {
    auto message = app::arg_string(call, "message");
    if (!message) return message.error();
    auto stack = app::arg_opt_string(call, "stack");
    if (!stack) return stack.error();
    Json details = {{"stack", *stack ? Json(sync::scrub_crash_text(**stack)) : Json(nullptr)}};
    sync::write_crash_file(sync::build_crash_event("ui-error", *message, std::nullopt, "desktop-ui", details));
    plugs_.send_crash_reports();
    return Json(nullptr);
  }

  CommandResult set_widget_mode(const CommandCall& call) {
    auto name = app::arg_string(call, "mode");
    if (!name) return name.error();
    std::optional<WidgetMode> mode = widget_mode_by_name(*name);
    if (!mode) return Json("down");
    return Json(plugs_.apply_widget_mode(app_, *st_, *mode));
  }

  CommandResult update_required(const CommandCall&) { return Json(sync::update_required_flag.load()); }

  CommandResult open_extension_page(const CommandCall&) {
    if (Status s = app_.open_url(std::string(build::kWebHost) + "/download#extension"); !s) return s.error();
    return Json(nullptr);
  }

  CommandResult request_screen_access(const CommandCall&) { return Json(nullptr); }

  CommandResult dismiss_extension_prompt(const CommandCall&) {
    return save_and_answer(change_config(st_->config, [&](core::Config& c) {
      c.extension_prompted = true;
      plugs_.track_event("extension_prompt_dismissed", Json::object());
      return true;
    }));
  }

  CommandResult set_chat_project_matching(const CommandCall& call) {
    auto on = app::arg_bool(call, "on");
    if (!on) return on.error();
    ConfigChange change = change_config(st_->config, [&](core::Config& c) {
      c.chat_project_matching = *on;
      return true;
    });
    if (!*on) probes::set_chat_projects(st_->chat_projects, std::nullopt);
    return save_and_answer(std::move(change));
  }

  UpdateServices update_services() const { return {plugs_.is_packaged, plugs_.make_updater, plugs_.offer_update}; }

  void check_update(const CommandCall&, Responder r) {
    Result<std::optional<std::string>> found = kestrum::shell::check_update(app_, *st_, update_services());
    if (!found) return r.answer(found.error());
    r.answer(*found ? Json(**found) : Json(nullptr));
  }

  void install_update(const CommandCall&, Responder r) {
    Status s = run_update_install(app_, *st_, update_services());
    if (!s) return r.answer(s.error());
    r.answer(Json(nullptr));
  }

  // ---- commands built elsewhere ----

  void start_connect(const CommandCall&, Responder r) {
    sync::ConnectHandles handles{st_->config, st_->connect_state, st_->connect_attempt, st_->auth_failed, st_->test_mode};
    app::DesktopApp* app = &app_;
    auto state = st_;
    ShellPlugs plugs = plugs_;
    sync::ConnectEnvironment env = sync::system_connect_environment(
        [app](const std::string& url) { return static_cast<bool>(app->open_url(url)); },
        [app, state, plugs] { app->post([app, state, plugs] { plugs.place_widget(*app, *state); }); },
        [app, plugs] { app->post([app, plugs] { plugs.apply_autostart(*app, true); }); });
    Status s = kestrum::sync::start_connect(handles, env);
    if (!s) return r.answer(s.error());
    r.answer(Json(nullptr));
  }

  void session_detail(const CommandCall& call, Responder r) {
    auto since = app::arg_opt_i64(call, "sinceMs");
    if (!since) return r.answer(since.error());
    auto have = app::arg_opt_string_list(call, "haveIcons");
    if (!have) return r.answer(have.error());
    sync::SessionDetailContext context;
    context.config = st_->config;
    context.session = st_->session;
    context.today = st_->today;
    context.test_mode = st_->test_mode;
    context.client = sync::api_http_client();
    context.clock = plugs_.clock;
    context.zone = &platform::system_local_zone();
    context.set_tray_locale = [](std::optional<std::string> locale) {
      set_tray_locale(locale ? std::optional<std::string_view>(*locale) : std::nullopt);
    };
    r.answer(kestrum::sync::session_detail(context, *since, have->value_or(std::vector<std::string>{})));
  }

  void correct_activity(const CommandCall& call, Responder r) {
    auto body = app::arg_json(call, "body");
    if (!body) return r.answer(body.error());
    r.answer(kestrum::sync::correct_activity(st_->config, st_->test_mode, sync::api_http_client(), *body));
  }

  void answer_project_prompt(const CommandCall& call, Responder r) {
    auto id = app::arg_string(call, "id");
    if (!id) return r.answer(id.error());
    auto accept = app::arg_bool(call, "accept");
    if (!accept) return r.answer(accept.error());
    r.answer(kestrum::sync::answer_project_prompt(st_->config, st_->project_prompt, sync::api_http_client(), *id, *accept));
  }

  void capture_support(const CommandCall&, Responder r) { r.answer(kestrum::sync::capture_support()); }

  void install_gnome_extension(const CommandCall&, Responder r) { r.answer(kestrum::sync::install_gnome_extension()); }

  CommandResult set_widget_expanded(const CommandCall& call) {
    auto expanded = app::arg_bool(call, "expanded");
    if (!expanded) return expanded.error();
    (void)plugs_.apply_widget_mode(app_, *st_, *expanded ? WidgetMode::kPill : WidgetMode::kDot);
    return Json(nullptr);
  }

  void show_main_window(const CommandCall&, Responder r) {
    shell::show_main_window(app_);
    r.answer(Json(nullptr));
  }


 private:
  app::DesktopApp& app_;
  std::shared_ptr<const AppState> st_;
  ShellPlugs plugs_;
};

}  // namespace

Status register_commands(app::DesktopApp& app, std::shared_ptr<const AppState> state, const ShellPlugs& plugs) {
  // Shared by every registered command; lives as long as the application's registry.
  auto cmds = std::make_shared<Commands>(app, std::move(state), plugs);
  app::CommandRegistry& reg = app.commands();
  using Keys = std::vector<std::string>;
  auto sync = [&](const char* name, Keys keys, CommandResult (Commands::*fn)(const CommandCall&)) {
    return reg.add_sync(name, std::move(keys), [cmds, fn](const CommandCall& c) { return ((*cmds).*fn)(c); });
  };
  auto async = [&](const char* name, Keys keys, void (Commands::*fn)(const CommandCall&, Responder)) {
    return reg.add_async(name, std::move(keys),
                         [cmds, fn](const CommandCall& c, Responder r) { ((*cmds).*fn)(c, std::move(r)); });
  };
  for (Status s : {
           sync("track", {"event", "props"}, &Commands::track),
           sync("unpair", {}, &Commands::unpair),
           sync("get_config", {}, &Commands::get_config),
           sync("get_status", {}, &Commands::get_status),
           sync("set_privacy", {"screenshots", "ocr"}, &Commands::set_privacy),
           sync("set_tracking", {"on"}, &Commands::set_tracking),
           sync("stop_session", {}, &Commands::stop_session),
           async("check_update", {}, &Commands::check_update),
           sync("distribution", {}, &Commands::distribution),
           sync("start_session", {}, &Commands::start_session),
           sync("get_app_icons", {}, &Commands::get_app_icons),
           async("start_connect", {}, &Commands::start_connect),
           sync("set_autostart", {"on"}, &Commands::set_autostart),
           sync("set_ui_locale", {"locale"}, &Commands::set_ui_locale),
           sync("pause_tracking", {"minutes"}, &Commands::pause_tracking),
           async("session_detail", {"sinceMs", "haveIcons"}, &Commands::session_detail),
           sync("open_dashboard", {}, &Commands::open_dashboard),
           async("install_update", {}, &Commands::install_update),
           sync("get_widget_mode", {}, &Commands::get_widget_mode),
           sync("report_ui_error", {"message", "stack"}, &Commands::report_ui_error),
           sync("set_widget_mode", {"mode"}, &Commands::set_widget_mode),
           sync("update_required", {}, &Commands::update_required),
           async("capture_support", {}, &Commands::capture_support),
           async("correct_activity", {"body"}, &Commands::correct_activity),
           async("show_main_window", {}, &Commands::show_main_window),
           sync("open_extension_page", {}, &Commands::open_extension_page),
           sync("set_widget_expanded", {"expanded"}, &Commands::set_widget_expanded),
           async("answer_project_prompt", {"id", "accept"}, &Commands::answer_project_prompt),
           sync("request_screen_access", {}, &Commands::request_screen_access),
           async("install_gnome_extension", {}, &Commands::install_gnome_extension),
           sync("dismiss_extension_prompt", {}, &Commands::dismiss_extension_prompt),
           sync("set_chat_project_matching", {"on"}, &Commands::set_chat_project_matching),
       }) {
    if (!s) return s;
  }
  return {};
}

}  // namespace kestrum::shell
