#include "app/desktop_app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <regex>

#include "core/agent_log.h"
#include "core/config.h"
#include "core/panic.h"

namespace kestrum::app {

using nlohmann::json;
namespace pd = platform::desktop;

namespace {

constexpr const char kBridgeScript[] = R"JS((function () {
  "use strict";
  if (window.__KESTRUM_IPC__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrum;
  var handlers = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(new Error("arguments are not JSON: " + e.message));
    }
    if (!channel) return Promise.reject(new Error("the command channel is not available"));
    return channel.postMessage(text).then(function (reply) {
      var r = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, "err")) throw new Error(r.err);
      return r.ok;
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      handlers.set(id, { event: event, fn: handler });
      return function unlisten() {
        handlers.delete(id);
        return invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(function () {});
      };
    });
  }
  function deliver(text) {
    var m = JSON.parse(text);
    handlers.forEach(function (h, id) {
      if (h.event !== m.event) return;
      try { h.fn(m.payload); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, "__KESTRUM_IPC__", {
    value: Object.freeze({ invoke: invoke, listen: listen, label: LABEL, __deliver: deliver }),
    writable: false, configurable: false, enumerable: false
  });
  function onClick(e) {
    var el = e.target;
    while (el && !(el instanceof HTMLAnchorElement)) el = el.parentElement;
    if (!el) return;
    var href = el.href;
    if (href && /^(https?:\/\/|mailto:|tel:)/.test(href) && el.target === "_blank") {
      e.preventDefault();
      invoke("plugin:shell|open", { path: href }).catch(function () {});
    }
  }
  function hook() { if (document.body) document.body.addEventListener("click", onClick); }
  if (document.readyState === "interactive" || document.readyState === "complete") hook();
  else document.addEventListener("DOMContentLoaded", hook);
})();
)JS";

std::string json_text(const json& v) { return v.dump(-1, ' ', true, json::error_handler_t::replace); }

bool valid_event_name(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string bridge_script(const std::string& label) {
  std::string s(kBridgeScript);
  std::string lit = json_text(json(label));
  std::size_t at = s.find("LABEL");
  s.replace(at, 5, lit);
  return s;
}

std::string event_script(const std::string& event, const json& payload) {
  json m = json::object();
  m["event"] = event;
  m["payload"] = payload;
  // The event travels as the text of a string literal and is parsed by the page, never spliced.
  return "window.__KESTRUM_IPC__ && window.__KESTRUM_IPC__.__deliver(" + json_text(json(json_text(m))) + ");";
}

bool shell_open_allowed(const std::string& target) {
  static const std::regex kAllowed(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(target, kAllowed);
}

DesktopApp::DesktopApp(std::unique_ptr<pd::Backend> backend, AppContext context, std::size_t async_workers)
    : backend_(std::move(backend)), context_(std::move(context)), worker_count_(async_workers == 0 ? 1 : async_workers) {
  install_backend_hooks();
  register_framework_commands();
  // Every window carries the application's icon (the backend also makes it the toolkit's default).
  if (context_.default_icon != nullptr) {
    const DefaultIcon& icon = *context_.default_icon;
    (void)backend_->set_default_icon(
        pd::RgbaImage{icon.width, icon.height, std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end())});
  }
}

void DesktopApp::install_backend_hooks() {
  pd::BackendHooks hooks;
  hooks.serve_asset = [this](const std::string& path) { return serve(path); };
  hooks.on_page_message = [this](pd::PageMessage m, pd::PageReply r) { handle_page_message(std::move(m), std::move(r)); };
  hooks.on_window_event = [this](const std::string& label, const pd::WindowEvent& e) {
    bool keep = false;
    if (window_event_) keep = window_event_(*this, label, e);
    if (e.kind == pd::WindowEventKind::kDestroyed) {
      windows_.erase(label);
      listeners_.erase(label);
    }
    return keep;
  };
  hooks.on_outside_navigation = [this](const std::string& label, const std::string& uri, pd::NavigationKind kind) {
    handle_outside_navigation(label, uri, kind);
  };
  hooks.on_tray_item = [this](const std::string& id) {
    if (tray_item_) tray_item_(*this, id);
  };
  hooks.on_tray_activate = [this] {
    if (tray_activate_) tray_activate_(*this);
  };
  hooks.on_tray_host = [this](bool present) {
    if (tray_host_) tray_host_(*this, present);
  };
  hooks.on_compositing = [this](bool composited) {
    if (compositing_) compositing_(*this, composited);
  };
  hooks.on_stop_signal = [this](std::string_view) { exit(0); };
  // The loop is over without having ended: the waits end and the exit handling runs here.
  hooks.on_display_lost = [this] {
    end_loop_waits();
    run_exit_handling_once(pd::kDisplayLostExitCode, "display: the connection to the display was lost — saving and ending");
    // The process ends on return: as at the program's own end, no config.json write is cut short.
    core::close_config_saves();
  };
  backend_->set_hooks(std::move(hooks));
}

RunOutcome DesktopApp::run() {
  std::optional<std::string> setup_error;
  int code = backend_->run([this, &setup_error] {
    for (const pd::WindowSettings& w : context_.config.windows) {
      pd::WindowSettings hidden = w;
      hidden.visible = false;  // the configured windows start hidden; the shell shows them
      if (Status s = create_window(hidden); !s) {
        setup_error = "window " + w.label + ": " + s.error_text();
        backend_->quit(1);
        return;
      }
    }
    if (setup_) {
      if (Status s = setup_(*this); !s) {
        setup_error = s.error_text();
        backend_->quit(1);
      }
    }
  });
  end_loop_waits();
  // The setup hook failed: a panic on the main thread, outside the toolkit's callbacks.
  if (setup_error) core::panic(*setup_error);
  run_exit_handling_once(code, {});
  std::fflush(stdout);
  std::fflush(stderr);
  return {code, code == kRestartExitCode};
}

void DesktopApp::run_exit_handling_once(int code, std::string_view why) {
  if (exit_started_.exchange(true)) {
    // The display was lost while this very thread runs the exit handling (a toolkit call inside
    // it): waiting here would wait on ourselves, so the caller ends the process at once.
    if (exit_thread_.load() == std::this_thread::get_id()) return;
    // The other end (the loop's or the display's loss) runs it and then ends the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  exit_thread_.store(std::this_thread::get_id());
  if (!why.empty()) core::agent_log(why);
  if (exit_) exit_(*this, code);
}

void DesktopApp::end_loop_waits() {
  std::lock_guard lock(wait_mutex_);
  ended_ = true;
  wait_cv_.notify_all();
}

bool DesktopApp::loop_ended() const {
  std::lock_guard lock(wait_mutex_);
  return ended_;
}

bool DesktopApp::post(std::function<void()> task) {
  if (loop_ended()) return false;
  return backend_->post(std::move(task));
}

void DesktopApp::exit(int code) {
  if (backend_->on_ui_thread()) {
    backend_->quit(code);
    return;
  }
  post([this, code] { backend_->quit(code); });
}

// ---- windows ---------------------------------------------------------------------------------

namespace {
template <class R>
R flatten(Result<R> r) {
  if (!r) return r.error();
  return std::move(r.value());
}
}  // namespace

Status DesktopApp::create_window(const pd::WindowSettings& settings) {
  return flatten(post_and_wait([this, settings]() -> Status {
    if (settings.label.empty()) return make_error("a window needs a label");
    if (windows_.contains(settings.label)) return make_error("a window labelled " + settings.label + " already exists");
    if (Status s = backend_->create_window(settings, bridge_script(settings.label)); !s) return s;
    windows_.insert(settings.label);
    return {};
  }));
}

bool DesktopApp::has_window(const std::string& label) {
  auto r = post_and_wait([this, label] { return windows_.contains(label); });
  return r.ok() && r.value();
}

std::vector<std::string> DesktopApp::window_labels() {
  auto r = post_and_wait([this] { return std::vector<std::string>(windows_.begin(), windows_.end()); });
  return r.ok() ? r.value() : std::vector<std::string>{};
}

#define KESTRUM_WINDOW_CALL(expr)                                                  \
  flatten(post_and_wait([&]() -> decltype(expr) {                                  \
    if (!windows_.contains(label)) return make_error("no window labelled " + label); \
    return expr;                                                                   \
  }))

Status DesktopApp::show(const std::string& label) { return KESTRUM_WINDOW_CALL(backend_->show(label)); }
Status DesktopApp::hide(const std::string& label) { return KESTRUM_WINDOW_CALL(backend_->hide(label)); }
Status DesktopApp::unminimize(const std::string& label) { return KESTRUM_WINDOW_CALL(backend_->unminimize(label)); }
Status DesktopApp::set_focus(const std::string& label) { return KESTRUM_WINDOW_CALL(backend_->set_focus(label)); }
Status DesktopApp::close(const std::string& label) { return KESTRUM_WINDOW_CALL(backend_->destroy_window(label)); }
Result<bool> DesktopApp::is_visible(const std::string& label) { return KESTRUM_WINDOW_CALL(backend_->is_visible(label)); }
Result<pd::PhysicalPosition> DesktopApp::outer_position(const std::string& label) {
  return KESTRUM_WINDOW_CALL(backend_->outer_position(label));
}
Result<pd::PhysicalSize> DesktopApp::outer_size(const std::string& label) {
  return KESTRUM_WINDOW_CALL(backend_->outer_size(label));
}
Result<pd::LogicalSize> DesktopApp::logical_size(const std::string& label) {
  return flatten(post_and_wait([&]() -> Result<pd::LogicalSize> {
    if (!windows_.contains(label)) return make_error("no window labelled " + label);
    auto size = backend_->inner_size(label);
    if (!size) return size.error();
    auto scale = backend_->scale_factor(label);
    return pd::to_logical(*size, scale ? *scale : 1.0);
  }));
}
Status DesktopApp::set_position(const std::string& label, pd::PhysicalPosition position) {
  return KESTRUM_WINDOW_CALL(backend_->set_position(label, position));
}
Status DesktopApp::set_size(const std::string& label, pd::LogicalSize size) {
  return KESTRUM_WINDOW_CALL(backend_->set_size(label, size));
}
Result<double> DesktopApp::scale_factor(const std::string& label) {
  return KESTRUM_WINDOW_CALL(backend_->scale_factor(label));
}
Status DesktopApp::set_always_on_top(const std::string& label, bool on) {
  return KESTRUM_WINDOW_CALL(backend_->set_always_on_top(label, on));
}
Result<std::optional<pd::Monitor>> DesktopApp::current_monitor(const std::string& label) {
  return KESTRUM_WINDOW_CALL(backend_->current_monitor(label));
}
Status DesktopApp::set_window_shape(const std::string& label, const std::vector<pd::Rect>& shape) {
  return KESTRUM_WINDOW_CALL(backend_->set_window_shape(label, shape));
}
#undef KESTRUM_WINDOW_CALL

Result<bool> DesktopApp::is_composited() {
  return post_and_wait([this] { return backend_->is_composited(); });
}

Result<std::vector<pd::Monitor>> DesktopApp::available_monitors() {
  return flatten(post_and_wait([this] { return backend_->available_monitors(); }));
}

// ---- tray ------------------------------------------------------------------------------------

Status DesktopApp::tray_create(const pd::TraySpec& spec) {
  return flatten(post_and_wait([this, spec] { return backend_->tray_create(spec); }));
}
Status DesktopApp::tray_set_title(const std::string& title) {
  return flatten(post_and_wait([this, title] { return backend_->tray_set_title(title); }));
}
Status DesktopApp::tray_set_item_text(const std::string& item_id, const std::string& text) {
  return flatten(post_and_wait([this, item_id, text] { return backend_->tray_set_item_text(item_id, text); }));
}
Status DesktopApp::tray_insert_item(std::size_t index, const pd::TrayItem& item) {
  return flatten(post_and_wait([this, index, item] { return backend_->tray_insert_item(index, item); }));
}

// ---- events ----------------------------------------------------------------------------------

Status DesktopApp::emit_to(const std::string& label, const std::string& event, const json& payload) {
  std::string script = event_script(event, payload);
  return flatten(post_and_wait([this, label, script]() -> Status {
    if (!windows_.contains(label)) return make_error("no window labelled " + label);
    return backend_->evaluate_script(label, script);
  }));
}

Status DesktopApp::emit(const std::string& event, const json& payload) {
  std::string script = event_script(event, payload);
  return flatten(post_and_wait([this, script]() -> Status {
    Status result;
    for (const std::string& label : windows_) {
      if (Status s = backend_->evaluate_script(label, script); !s && result) result = s;
    }
    return result;
  }));
}

Status DesktopApp::open_url(const std::string& uri) {
  if (!shell_open_allowed(uri)) return make_error("refused to open " + uri + ": not a web, mail or phone address");
  return flatten(post_and_wait([this, uri] { return backend_->open_url(uri); }));
}

void DesktopApp::handle_outside_navigation(const std::string&, const std::string& uri, pd::NavigationKind kind) {
  // The navigation itself is always refused by the backend; a link the user followed to the web,
  // a mail or a phone address goes to the system's opener instead.
  if (kind == pd::NavigationKind::kOther) return;
  if (shell_open_allowed(uri)) (void)backend_->open_url(uri);
}

pd::AssetResponse DesktopApp::serve(const std::string& path) const {
  return serve_asset(context_.assets, context_.config.csp, path);
}

// ---- the bridge ------------------------------------------------------------------------------

void DesktopApp::handle_page_message(pd::PageMessage message, pd::PageReply reply) {
  auto call = parse_page_message(message.text);
  if (!call) {
    reply(reply_text(call.error()));
    return;
  }
  call->label = message.label;
  call->origin = message.origin;
  const bool framework = call->name.starts_with("plugin:");
  const CommandEntry* entry = nullptr;
  if (framework) {
    if (Status s = check_framework_command(call->name, call->label, call->origin); !s) {
      reply(reply_text(s.error()));
      return;
    }
    entry = framework_.find(call->name);
    if (entry == nullptr) {
      reply(reply_text(make_error("command " + call->name + " is not available on this platform")));
      return;
    }
  } else {
    // The program's own commands answer only the application's own pages.
    if (call->origin != pd::kAppOrigin) {
      reply(reply_text(make_error("Command " + call->name + " not allowed from origin " + call->origin)));
      return;
    }
    entry = commands_.find(call->name);
    if (entry == nullptr) {
      reply(reply_text(make_error("unknown command " + call->name)));
      return;
    }
  }
  if (Status s = check_argument_keys(*call, *entry); !s) {
    reply(reply_text(s.error()));
    return;
  }
  if (entry->sync) {
    reply(reply_text(entry->sync(*call)));
    return;
  }
  run_async(*call, *entry, std::move(reply));
}

nlohmann::ordered_json DesktopApp::command_table() const {
  using ordered = nlohmann::ordered_json;
  ordered commands = ordered::array();
  auto add = [&](const std::string& name, const CommandEntry& entry) {
    commands.push_back(ordered{{"name", name}, {"args", entry.arg_keys}, {"async", static_cast<bool>(entry.async)}});
  };
  for (const auto& [name, entry] : commands_.entries()) add(name, entry);
  ordered granted = ordered::array();
  for (const AccessEntry& e : access_table()) {
    const std::string name(e.command);
    granted.push_back(name);
    if (const CommandEntry* entry = framework_.find(name)) add(name, *entry);
  }
  std::sort(commands.begin(), commands.end(),
            [](const ordered& a, const ordered& b) { return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>(); });
  return ordered{{"commands", std::move(commands)}, {"granted", std::move(granted)}};
}

void DesktopApp::run_async(const CommandCall& call, const CommandEntry& entry, pd::PageReply reply) {
  Responder responder(call.name, [this, reply = std::move(reply)](CommandResult result) {
    std::string text = reply_text(result);
    post([reply, text = std::move(text)] { reply(text); });
  });
  std::shared_ptr<Pool> pool = pool_;
  {
    std::lock_guard lock(pool->mutex);
    if (!pool->started) {
      pool->started = true;
      for (std::size_t i = 0; i < worker_count_; ++i) {
        auto t = core::spawn_thread(
            [pool] {
              for (;;) {
                std::function<void()> task;
                {
                  std::unique_lock lock(pool->mutex);
                  pool->cv.wait(lock, [&] { return pool->stop || !pool->queue.empty(); });
                  if (pool->queue.empty()) return;
                  task = std::move(pool->queue.front());
                  pool->queue.pop_front();
                }
                task();
              }
            },
            core::ThreadOptions{"async-" + std::to_string(i)});
        if (t) t->detach();
      }
    }
    // A task that fails in any way still answers, naming its command, and its worker goes on
    // (a worker lost per failure would leave every later async command unanswered).
    pool->queue.push_back([fn = entry.async, call, responder] {
      if (std::optional<std::string> failure = core::catch_panic([&] { fn(call, responder); })) {
        responder.answer(make_error("command " + call.name + " failed: " + *failure));
      }
    });
  }
  pool->cv.notify_one();
}

DesktopApp::~DesktopApp() {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stop = true;
  }
  pool_->cv.notify_all();
}

void DesktopApp::register_framework_commands() {
  auto& f = framework_;
  (void)f.add_sync("plugin:event|listen", {"event", "handler"}, [this](const CommandCall& c) -> CommandResult {
    auto event = arg_string(c, "event");
    if (!event) return event.error();
    if (!valid_event_name(*event)) return make_error("invalid event name");
    auto id = arg_opt_i64(c, "handler");
    if (!id) return id.error();
    if (!*id) return make_error("command " + c.name + ": missing required argument \"handler\"");
    listeners_[c.label][**id] = *event;
    return json(**id);
  });
  (void)f.add_sync("plugin:event|unlisten", {"event", "eventId"}, [this](const CommandCall& c) -> CommandResult {
    auto event = arg_string(c, "event");
    if (!event) return event.error();
    auto id = arg_opt_i64(c, "eventId");
    if (!id) return id.error();
    if (!*id) return make_error("command " + c.name + ": missing required argument \"eventId\"");
    auto it = listeners_.find(c.label);
    if (it != listeners_.end()) it->second.erase(**id);
    return json(nullptr);
  });
  auto emit_cmd = [this](const CommandCall& c, std::optional<std::string> target) -> CommandResult {
    auto event = arg_string(c, "event");
    if (!event) return event.error();
    if (!valid_event_name(*event)) return make_error("invalid event name");
    json payload = c.args.contains("payload") ? c.args["payload"] : json(nullptr);
    std::string script = event_script(*event, payload);
    for (const std::string& label : windows_) {
      if (target && label != *target) continue;
      (void)backend_->evaluate_script(label, script);
    }
    return json(nullptr);
  };
  (void)f.add_sync("plugin:event|emit", {"event", "payload"},
                   [emit_cmd](const CommandCall& c) { return emit_cmd(c, std::nullopt); });
  (void)f.add_sync("plugin:event|emit_to", {"target", "event", "payload"}, [emit_cmd](const CommandCall& c) -> CommandResult {
    auto target = arg_string(c, "target");
    if (!target) return target.error();
    return emit_cmd(c, *target);
  });
  (void)f.add_sync("plugin:app|version", {}, [this](const CommandCall&) -> CommandResult {
    return json(context_.package.version_text());
  });
  (void)f.add_sync("plugin:app|name", {}, [this](const CommandCall&) -> CommandResult {
    return json(context_.package.name);
  });
  // The page names the window it drags ("label"); a page drags only its own window, so another
  // label is refused and nothing moves.
  (void)f.add_sync("plugin:window|start_dragging", {"label"}, [this](const CommandCall& c) -> CommandResult {
    auto target = arg_opt_string(c, "label");
    if (!target) return target.error();
    if (*target && **target != c.label) {
      return make_error("command " + c.name + ": window " + c.label + " may drag only itself, not " + **target);
    }
    if (!windows_.contains(c.label)) return make_error("no window labelled " + c.label);
    if (Status s = backend_->start_dragging(c.label); !s) return s.error();
    return json(nullptr);
  });
  (void)f.add_sync("plugin:shell|open", {"path", "with"}, [this](const CommandCall& c) -> CommandResult {
    auto path = arg_string(c, "path");
    if (!path) return path.error();
    auto with = arg_opt_string(c, "with");
    if (!with) return with.error();
    if (*with) return make_error("opening with a chosen program is not supported");
    if (!shell_open_allowed(*path)) return make_error("refused to open the address: only mailto, tel, http and https addresses are opened");
    if (Status s = backend_->open_url(*path); !s) return s.error();
    return json(nullptr);
  });
}

}  // namespace kestrum::app

namespace kestrum::app {

Status listen_for_second_launch(std::shared_ptr<platform::desktop::InstanceGuard> guard, DesktopApp& app,
                                std::function<void(DesktopApp&, platform::desktop::SecondLaunch)> on_launch) {
  auto t = core::spawn_thread(
      [guard = std::move(guard), &app, on_launch = std::move(on_launch)] {
        for (;;) {
          platform::desktop::SecondLaunch launch = guard->next_launch();
          app.post([&app, on_launch, launch = std::move(launch)]() mutable { on_launch(app, std::move(launch)); });
        }
      },
      core::ThreadOptions{"second-launch"});
  if (!t) return t.error();
  t->detach();
  return {};
}

}  // namespace kestrum::app
