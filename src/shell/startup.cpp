#include "shell/startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <variant>

#include "core/agent_log.h"
#include "platform/build_os.h"
#include "core/data_dir.h"
#include "core/outbox.h"
#include "core/panic.h"
#include "core/utf8.h"
#include "core/default_server_url.h"
#include "shell/commands.h"
#include "sync/crash_report.h"
#include "sync/device_api.h"

namespace kestrum::shell {

namespace pd = platform::desktop;

bool has_test_mode_switch(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == TEST_MODE_SWITCH) return true;
  }
  return false;
}

std::string test_mode_token() {
  // Joined from pieces at run time; the volatile count keeps the compiler from folding them.
  static constexpr const char* kPieces[] = {"te", "st-", "mo", "de-", "to", "ken"};
  volatile std::size_t count = sizeof(kPieces) / sizeof(kPieces[0]);
  std::string token;
  for (std::size_t i = 0; i < count; ++i) token += kPieces[i];
  return token;
}

core::Config test_mode_config() {
  core::Config c = core::default_config();
  c.server_url = std::string(core::DEFAULT_SERVER_URL);
  c.device_token = test_mode_token();
  c.tracking = c.screenshots = c.ocr = c.privacy_v2 = true;
  c.listener_key = core::new_listener_key();
  c.autostart = c.confirm_pending = c.extension_prompted = c.chat_project_matching = false;
  c.auto_update = true;
  c.widget_pos.reset();
  c.pause.reset();
  c.pending_pause_change.reset();
  c.test = true;
  return c;
}

// ---- the loop's handlers ----------------------------------------------------------------------

Status setup_app(app::DesktopApp& app, const AppState& st, const StartupSlots& slots, const ShellPlugs& plugs) {
  {
    std::lock_guard lock(slots.app_handle->mutex);
    slots.app_handle->app = &app;
  }
  plugs.track_event("app_opened", nlohmann::json{{"os", platform::os_word()}});
  if (!st.test_mode) {
    if (Status s = plugs.start_hook_listener(st, slots); !s) return s;
    auto capture = plugs.start_capture(st, slots);
    if (!capture) return capture.error();
    {
      std::lock_guard lock(slots.capture_join->mutex);
      slots.capture_join->thread = std::move(*capture);
    }
    if (Status s = plugs.start_uploader(st, slots); !s) return s;
    if (Status s = plugs.start_heartbeat(st, slots); !s) return s;
  }
  if (Status s = plugs.build_tray(app, st, plugs); !s) return s;
  if (!st.test_mode) {
    if (Status s = plugs.start_live_totals(st); !s) return s;
  }
  if (Status s = plugs.start_tray_refresher(app, st); !s) return s;
  plugs.place_widget(app, st);
  bool paired = false, autostart = false;
  {
    std::lock_guard lock(st.config->mutex);
    paired = !st.config->config.device_token.empty();
    autostart = st.config->config.autostart;
  }
  if (!paired) {
    (void)plugs.apply_widget_mode(app, st, WidgetMode::kPanel);
  } else if (autostart) {
    plugs.apply_autostart(app, true);
  }
  if (st.test_mode) (void)plugs.apply_widget_mode(app, st, WidgetMode::kPill);
  *slots.channels = CaptureChannels{};  // the ends no thread took
  return {};
}

void on_run_exit(const AppState& st, const StartupSlots& slots) {
  {
    std::lock_guard lock(st.config->mutex);
    core::save_config(core::serialize_config(st.config->config));
  }
  st.running.clear();  // also wakes the capture thread between its ticks
  {
    std::lock_guard lock(slots.capture_join->mutex);
    if (slots.capture_join->thread && slots.capture_join->thread->joinable()) {
      (void)slots.capture_join->thread->join();  // a panic that ended it changes nothing here
    }
    slots.capture_join->thread.reset();
  }
  std::lock_guard in_flight_lock(slots.in_flight->mutex);
  std::vector<core::Segment> buffered_segments;
  {
    std::lock_guard lock(st.segments->mutex);
    buffered_segments = st.segments->items;
  }
  std::vector<core::AiSessionOut> buffered_sessions;
  {
    std::lock_guard lock(st.ai_sessions->mutex);
    buffered_sessions = st.ai_sessions->items;
  }
  std::vector<core::Segment> segments;
  std::vector<core::AiSessionOut> sessions;
  if (std::optional<core::InFlightBatch> batch = std::exchange(slots.in_flight->batch, std::nullopt)) {
    segments = std::move(batch->segments);
    sessions = std::move(batch->ai_sessions);
  }
  segments.insert(segments.end(), std::make_move_iterator(buffered_segments.begin()),
                  std::make_move_iterator(buffered_segments.end()));
  sessions.insert(sessions.end(), std::make_move_iterator(buffered_sessions.begin()),
                  std::make_move_iterator(buffered_sessions.end()));
  if (st.test_mode) return;
  if (Status saved = core::write_spill_locked(core::serialize_spill(segments, sessions)); !saved) {
    core::agent_log("exit: " + std::to_string(segments.size()) + " segments and " + std::to_string(sessions.size()) +
              " AI sessions could not be saved to pending-upload.json (" + saved.error_text() +
              ") — those it did not hold already are lost");
  }
}

bool on_window_event(app::DesktopApp& app, const AppState& st, const std::string& label, const pd::WindowEvent& e) {
  if (e.kind == pd::WindowEventKind::kCloseRequested) {
    if (label == "main") return false;
    (void)app.hide(label);
    return true;
  }
  if (e.kind == pd::WindowEventKind::kMoved && label == "mini") {
    WidgetMode mode;
    {
      std::lock_guard lock(st.widget->mutex);
      mode = st.widget->state.mode;
    }
    if (mode != WidgetMode::kDot && mode != WidgetMode::kPill) return false;
    auto size = app.outer_size(label);
    if (!size) return false;
    const std::int64_t right = static_cast<std::int64_t>(e.position.x) + size->width;
    const std::int32_t x = right > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                            : static_cast<std::int32_t>(right);
    std::lock_guard lock(st.config->mutex);
    st.config->config.widget_pos = core::WidgetPos{x, e.position.y};
  }
  return false;
}

void on_compositing(app::DesktopApp& app, bool composited) {
  if (app.has_window("mini")) (void)app.emit_to("mini", "widget-composited", nlohmann::json{{"composited", composited}});
}

void on_second_launch(app::DesktopApp& app, const AppState& st, const ShellPlugs& plugs) {
  core::agent_log("second launch attempt — surfacing the running instance");
  plugs.surface_widget(app, st);
}

// ---- start-up ---------------------------------------------------------------------------------

app::RunOutcome run_desktop(const std::vector<std::string>& args, DesktopOptions opts) {
  sync::set_client_kind(sync::DESKTOP_CLIENT_KIND);
  const bool test_mode = has_test_mode_switch(args);

  // The single instance is settled before any file of the data folder is read or written, so a
  // later launch never reads, replays or removes the running agent's spill file.
  std::shared_ptr<pd::InstanceGuard> guard;
  if (!test_mode) {
    std::error_code ec;
    pd::SecondLaunch self{std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
                          std::filesystem::current_path(ec).string()};
    auto claim = opts.claim_instance(self);
    if (!claim) {
      // Whether another agent runs cannot be told, or it runs and cannot be reached, or it is the
      // console agent: either way this launch must not become a second agent on the same files.
      std::cerr << "kestrum agent: single instance: " << claim.error_text() << " — not starting a second agent\n";
      return {1, false};
    }
    if (std::holds_alternative<pd::HandedOver>(*claim)) return {0, false};
    guard = std::move(std::get<std::unique_ptr<pd::InstanceGuard>>(*claim));
    guard->set_note([](const std::string& line) { core::agent_log("single instance: " + line); });
    if (std::string failure = guard->listen_failure(); !failure.empty()) {
      core::agent_log("single instance: " + failure + " — a later launch cannot reach this agent and ends with an error");
    }
  }
  // The display before the files: without one nothing is touched, and a stop signal that arrives
  // from here on ends the loop through the exit handling.
  auto backend = opts.open_backend();
  if (!backend) {
    std::cerr << "kestrum agent: " << backend.error_text() << "\n";
    return {101, false};
  }

  core::Config config;
  if (test_mode) {
    core::agent_log("test mode: ON (no device claim, no uploads, no capture, no autostart, no config or spill writes)");
    config = test_mode_config();
  } else {
    // Said at once (in agent.log when it can still be written, on standard error in any case):
    // nothing this run changes or captures outlives it until the folder takes files again.
    core::report_config_save_failures(true);
    const std::filesystem::path data = core::data_dir();
    // This is the one agent on the folder now: what an earlier run left halfway goes.
    core::remove_temporary_files(data);
    if (Status writable = core::check_writable(data); !writable) {
      core::agent_log("data folder " + core::path_text(data) + " cannot be written (" + writable.error_text() +
                ") — settings and unsent records are kept in memory and written once it can be");
    }
    config = core::load_config();
  }
  EarlyParts early = make_early_parts(std::move(config));
  // The replayed records are written back to the spill file at once, so a crash right after
  // start loses nothing.
  if (!test_mode) core::restore_spill(early.segments, early.ai_sessions);
  auto slots = std::make_shared<StartupSlots>();
  {
    auto [tab_tx, tab_rx] = core::make_channel<capture::BrowserTab>();
    auto [web_tx, web_rx] = core::make_channel<probes::AiSample>();
    *slots->channels = CaptureChannels{std::move(tab_tx), std::move(tab_rx), std::move(web_tx), std::move(web_rx)};
  }
  // From here on every record that enters the outbox is on disk before its producer moves on, so
  // a process killed without its exit handling loses none of them.
  if (!test_mode) {
    core::OutboxRetries retries;
    retries.clock = opts.plugs.clock;
    retries.running = [running = early.running] { return running.running(); };
    retries.stop = early.running.stop_request();
    core::keep_outbox_on_disk(slots->in_flight, early.segments, early.ai_sessions, std::move(retries));
  }

  if (!test_mode) core::set_panic_hook(core::spill_panic_hook(early.segments, early.ai_sessions, slots->in_flight, core::take_panic_hook()));
  core::set_panic_hook(sync::crash_panic_hook("desktop", core::take_panic_hook()));
  opts.plugs.send_crash_reports();

  auto state = std::make_shared<const AppState>(build_app_state(std::move(early), test_mode, opts.plugs.clock->unix_now()));
  {
    std::lock_guard lock(state->config->mutex);
    slots->listener_key = state->config->config.listener_key;
  }

  auto context = opts.make_context();
  if (!context) {
    std::cerr << "kestrum agent: " << context.error_text() << "\n";
    return {101, false};
  }
  // Process-wide: threads may still reach it while the process ends, so it is never destroyed.
  auto* app = new app::DesktopApp(std::move(*backend), std::move(*context), opts.async_workers);

  auto plugs = std::make_shared<const ShellPlugs>(std::move(opts.plugs));
  if (guard) {
    Status s = app::listen_for_second_launch(guard, *app, [state, plugs](app::DesktopApp& a, pd::SecondLaunch) {
      on_second_launch(a, *state, *plugs);
    });
    if (!s) core::panic("second launch listener: " + s.error_text());
  }
  if (Status s = register_commands(*app, state, *plugs); !s) core::panic(s.error_text());
  app->on_window_event([state](app::DesktopApp& a, const std::string& label, const pd::WindowEvent& e) {
    return on_window_event(a, *state, label, e);
  });
  app->on_compositing([](app::DesktopApp& a, bool composited) { on_compositing(a, composited); });
  app->on_setup([state, slots, plugs](app::DesktopApp& a) { return setup_app(a, *state, *slots, *plugs); });
  app->on_exit([state, slots](app::DesktopApp&, int) { on_run_exit(*state, *slots); });
  return app->run();
}

}  // namespace kestrum::shell
