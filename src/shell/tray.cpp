#include "shell/tray.h"

#include <chrono>
#include <condition_variable>

#include "app/desktop_app.h"
#include "core/agent_log.h"
#include "core/config.h"
#include "shell/tray_text.h"

namespace kestrum::shell {

namespace pd = platform::desktop;

namespace {

constexpr const char* kWidgetWindow = "mini";

bool tracking_on(const core::ConfigHandle& config) {
  std::lock_guard lock(config->mutex);
  return config->config.tracking;
}

std::string_view pause_key(bool tracking) { return tracking ? tray_key::pauseTracking : tray_key::resumeTracking; }

std::string today_text(std::string_view locale, std::uint64_t seconds) {
  return tray_text_with(locale, tray_key::today, "duration", tray_duration_text(seconds, locale));
}

std::string update_text(std::string_view locale, std::string_view version) {
  return tray_text_with(locale, tray_key::restartToUpdate, "version", version);
}

void set_item_text(app::DesktopApp& app, std::string_view id, const std::string& text) {
  (void)app.tray_set_item_text(std::string(id), text);  // a failed change is ignored
}

// The "widget" text by the widget window: hideWidget while it shows; showWidget when it is
// hidden, when asking fails, or when there is no such window.
std::string_view widget_key(app::DesktopApp& app) {
  if (!app.has_window(kWidgetWindow)) return tray_key::showWidget;
  Result<bool> visible = app.is_visible(kWidgetWindow);
  return visible && *visible ? tray_key::hideWidget : tray_key::showWidget;
}

// The tray host's comings and goings, logged as they change; a host present from the start
// goes unmentioned.
void log_tray_host(bool present, bool& reported_absent) {
  if (!present) {
    if (reported_absent) return;
    reported_absent = true;
    core::agent_log(
        "tray: no tray host on the session bus (no org.kde.StatusNotifierWatcher); the tray icon cannot be shown, "
        "the agent keeps running");
  } else if (reported_absent) {
    reported_absent = false;
    core::agent_log("tray: a tray host appeared on the session bus; the tray icon is shown");
  }
}

// Lets the refresher sleep until its next pass or a wake; a wake that comes while the thread is
// not parked is kept for its next park.
class Parker {
 public:
  void unpark() {
    {
      std::lock_guard lock(mutex_);
      token_ = true;
    }
    cv_.notify_all();
  }
  void park_for(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [this] { return token_; });
    token_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

}  // namespace

std::shared_ptr<TrayState> tray_state(const AppState& st) {
  std::lock_guard lock(st.tray->mutex);
  return st.tray->state;
}

std::vector<pd::TrayItem> tray_menu_items(std::string_view locale, bool tracking, std::string_view package_version) {
  auto text = [&](std::string_view key) { return lookup_tray_text(locale, key); };
  return {
      {std::string(tray_item::today), today_text(locale, 0), false},
      {"", "", true},
      {std::string(tray_item::open), text(tray_key::openKestrum), true},
      {std::string(tray_item::dashboard), text(tray_key::openDashboard), true},
      {std::string(tray_item::widget), text(tray_key::hideWidget), true},
      {std::string(tray_item::pause), text(pause_key(tracking)), true},
      {std::string(tray_item::version), "Kestrum " + std::string(package_version), false},
      {std::string(tray_item::quit), text(tray_key::quit), true},
  };
}

Status build_tray(app::DesktopApp& app, const AppState& st, const ShellPlugs& plugs, TrayLocale& locale_source) {
  const std::string locale = locale_source.current();
  const bool tracking = tracking_on(st.config);
  std::vector<pd::TrayItem> items = tray_menu_items(locale, tracking, app.context().package.version_text());

  auto state = std::make_shared<TrayState>();
  state->locale = &locale_source;
  state->built_locale = locale;
  state->built_pause_text = lookup_tray_text(locale, pause_key(tracking));
  {
    std::lock_guard lock(st.tray->mutex);
    st.tray->state = state;
  }

  const app::DefaultIcon* icon = app.context().default_icon;
  if (icon == nullptr) return make_error("bundled icon");
  pd::TraySpec spec;
  spec.id = std::string(TRAY_ICON_ID);
  spec.title = lookup_tray_text(locale, tray_key::tooltipStarting);
  spec.icon_rgba.assign(icon->rgba.begin(), icon->rgba.end());
  spec.icon_size = icon->width;
  spec.items = std::move(items);

  // The handlers hold their own copies of the handles and plugs.
  app.on_tray_item([st, plugs](app::DesktopApp& a, const std::string& id) { on_tray_menu_event(a, st, plugs, id); });
  app.on_tray_activate([st, plugs](app::DesktopApp& a) { on_tray_icon_event(a, st, plugs); });
  app.on_tray_host([reported_absent = false](app::DesktopApp&, bool present) mutable {
    log_tray_host(present, reported_absent);
  });
  return app.tray_create(spec);
}

void on_tray_menu_event(app::DesktopApp& app, const AppState& st, const ShellPlugs& plugs, std::string_view id) {
  std::shared_ptr<TrayState> tray = tray_state(st);
  TrayLocale& locale = tray ? *tray->locale : tray_locale();
  if (id == tray_item::open) {
    plugs.surface_widget(app, st);
  } else if (id == tray_item::quit) {
    app.exit(0);
  } else if (id == tray_item::pause) {
    const std::int64_t now = plugs.clock->unix_now();
    Result<core::Config> after = tracking_on(st.config) ? plugs.apply_pause(st.config, st.session, std::nullopt, now)
                                                  : plugs.apply_resume(st.config, st.session, now);
    const bool tracking = after ? after->tracking : tracking_on(st.config);
    set_item_text(app, tray_item::pause, lookup_tray_text(locale.current(), pause_key(tracking)));
  } else if (id == tray_item::widget) {
    if (!app.has_window(kWidgetWindow)) return;
    Result<bool> visible = app.is_visible(kWidgetWindow);
    if (visible && *visible) {
      (void)app.hide(kWidgetWindow);
      set_item_text(app, tray_item::widget, lookup_tray_text(locale.current(), tray_key::showWidget));
    } else {
      plugs.place_widget(app, st);
      set_item_text(app, tray_item::widget, lookup_tray_text(locale.current(), tray_key::hideWidget));
    }
  } else if (id == tray_item::update) {
    if (plugs.start_update_install) plugs.start_update_install(app, st);
  } else if (id == tray_item::dashboard) {
    if (st.test_mode) return;
    std::string url;
    {
      std::lock_guard lock(st.config->mutex);
      url = core::effective_server_url(st.config->config.server_url);
    }
    (void)app.open_url(url);  // a failure is ignored
  }
}

void on_tray_icon_event(app::DesktopApp& app, const AppState& st, const ShellPlugs& plugs) {
  plugs.surface_widget(app, st);
}

void offer_update_in_tray(app::DesktopApp& app, const AppState& st, std::string_view version) {
  std::shared_ptr<TrayState> tray = tray_state(st);
  if (!tray) return;
  // The whole offer runs on the UI thread under the item's lock: concurrent offers insert one
  // item, and no thread waits for the UI thread while holding the lock.
  (void)app.post_and_wait([&app, tray, v = std::string(version), label = update_text(tray->locale->current(), version)] {
    std::lock_guard lock(tray->update_item.mutex);
    if (!tray->update_item.value) {
      const pd::TrayItem item{std::string(tray_item::update), label, true};
      if (app.tray_insert_item(0, item)) tray->update_item.value = TrayUpdateItem{item.id, v};
    } else {
      set_item_text(app, tray->update_item.value->item, label);
      tray->update_item.value->version = v;
    }
  });
}

// ---- the refresher ---------------------------------------------------------------------------

TrayRefresherHandles tray_refresher_handles(const AppState& st) {
  TrayRefresherHandles h{st.config, st.running, st.today, st.auth_failed, st.tray, &tray_locale()};
  if (std::shared_ptr<TrayState> tray = tray_state(st)) h.locale = tray->locale;
  return h;
}

TrayRefresherMemory tray_refresher_memory(const TrayRefresherHandles& h) {
  TrayRefresherMemory m;
  {
    std::lock_guard lock(h.tray->mutex);
    if (h.tray->state) {
      m.locale = h.tray->state->built_locale;
      m.pause_text = h.tray->state->built_pause_text;
      return m;
    }
  }
  m.locale = h.locale->current();
  m.pause_text = lookup_tray_text(m.locale, pause_key(tracking_on(h.config)));
  return m;
}

void tray_refresh_pass(app::DesktopApp& app, const TrayRefresherHandles& h, TrayRefresherMemory& memory) {
  const std::string locale = h.locale->current();
  if (locale != memory.locale) {
    std::shared_ptr<TrayState> tray;
    {
      std::lock_guard lock(h.tray->mutex);
      tray = h.tray->state;
    }
    if (tray) {
      set_item_text(app, tray->open_item, lookup_tray_text(locale, tray_key::openKestrum));
      set_item_text(app, tray->dashboard_item, lookup_tray_text(locale, tray_key::openDashboard));
      set_item_text(app, tray->widget_item, lookup_tray_text(locale, widget_key(app)));
      set_item_text(app, tray->quit_item, lookup_tray_text(locale, tray_key::quit));
      (void)app.post_and_wait([&app, tray, locale] {
        std::lock_guard lock(tray->update_item.mutex);
        if (tray->update_item.value) {
          set_item_text(app, tray->update_item.value->item, update_text(locale, tray->update_item.value->version));
        }
      });
    }
    memory.locale = locale;
  }

  std::string today = today_text(locale, h.today->today_sec.load());
  if (today != memory.today_text) {
    set_item_text(app, tray_item::today, today);
    memory.today_text = std::move(today);
  }

  std::string pause = lookup_tray_text(locale, pause_key(tracking_on(h.config)));
  if (pause != memory.pause_text) {
    set_item_text(app, tray_item::pause, pause);
    memory.pause_text = std::move(pause);
  }

  std::string_view tooltip_key = h.auth_failed->load()  ? tray_key::tooltipSignedOut
                                 : tracking_on(h.config) ? tray_key::tooltipTracking
                                                         : tray_key::tooltipPaused;
  std::string tooltip = lookup_tray_text(locale, tooltip_key);
  if (tooltip != memory.tooltip) {
    // Without the icon (or when it cannot take the text) the next pass tries again.
    if (app.tray_set_title(tooltip)) memory.tooltip = std::move(tooltip);
  }
}

void tray_refresher(app::DesktopApp& app, TrayRefresherHandles h) {
  auto parker = std::make_shared<Parker>();
  h.locale->set_refresher_wake([parker] { parker->unpark(); });
  TrayRefresherMemory memory = tray_refresher_memory(h);
  while (h.running.running()) {
    tray_refresh_pass(app, h, memory);
    parker->park_for(std::chrono::seconds(TRAY_REFRESH_SECS));
  }
}

Status start_tray_refresher(app::DesktopApp& app, const AppState& st) {
  auto t = core::spawn_thread([&app, h = tray_refresher_handles(st)] { tray_refresher(app, h); });
  if (!t) return t.error();
  t->detach();
  return {};
}

}  // namespace kestrum::shell
