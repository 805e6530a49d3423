// The tray on the in-memory desktop backend: the menu as built per state, every menu item's
// action, the icon's activation, the refresher's passes and its wake on a locale change, the
// "update" item under concurrent offers, and the tray host's log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/assets.h"
#include "app/context.h"
#include "core/default_server_url.h"
#include "shell/shell_world.h"
#include "shell/tray.h"
#include "shell/tray_text.h"
#include "support/temp_home.h"

namespace kestrum::shell {
namespace {

namespace pd = platform::desktop;
using namespace std::chrono_literals;

const std::string kDash = "\xE2\x80\x94";  // the tooltips' em dash

core::Config paired_config(bool tracking) {
  core::Config c = core::default_config();
  c.server_url = "https://dash.example.org";
  c.device_token = "tok";
  c.tracking = tracking;
  return c;
}

// An application on the fake backend with recording plugs and a tray locale of the test's own.
// Until the loop runs, the test's thread is the UI thread.
struct TrayWorld {
  explicit TrayWorld(core::Config config = paired_config(true), bool test_mode = false,
                     app::AppContext context = app::generate_context(app::EMBEDDED_ASSETS)) {
    clock.set_wall_sec(1765944306);
    plugs = test::recording_plugs(log, &clock);
    auto b = std::make_unique<pd::FakeBackend>();
    backend = b.get();
    app = std::make_unique<app::DesktopApp>(std::move(b), std::move(context), 1);
    config.test = test_mode;
    state = std::make_shared<AppState>(build_app_state(make_early_parts(std::move(config)), test_mode, clock.unix_now()));
  }

  Status build() { return build_tray(*app, *state, plugs, locale); }
  void make_widget_window() { ASSERT_TRUE(app->create_window(app->context().config.windows.at(0))); }

  const pd::TraySpec& tray() const { return *backend->tray(); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const pd::TrayItem& i : tray().items) out.push_back(i.id);
    return out;
  }
  std::string text(const std::string& id) const {
    for (const pd::TrayItem& i : tray().items) {
      if (i.id == id) return i.text;
    }
    return "<no item " + id + ">";
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const pd::TrayItem& i : tray().items) out.push_back(i.text);
    return out;
  }
  void click(const std::string& id) { backend->click_tray_item(id); }

  std::shared_ptr<test::CallLog> log = std::make_shared<test::CallLog>();
  platform::FakeClock clock;
  ShellPlugs plugs;
  pd::FakeBackend* backend = nullptr;
  std::unique_ptr<app::DesktopApp> app;
  std::shared_ptr<AppState> state;
  TrayLocale locale;
};

// The same with the loop on a thread of its own (the UI thread from then on), the tray built by
// the setup hook, so other threads go through the UI thread as in the program.
struct RunningTray : TrayWorld {
  explicit RunningTray(core::Config config = paired_config(true)) : TrayWorld(std::move(config)) {
    std::promise<Status> built;
    app->on_setup([this, &built](app::DesktopApp&) {
      built.set_value(build());
      return Status{};
    });
    auto t = core::spawn_thread([this] { outcome = app->run(); });
    EXPECT_TRUE(t);
    loop = std::move(*t);
    EXPECT_TRUE(built.get_future().get());
  }
  ~RunningTray() { stop(); }
  void stop() {
    if (!loop.joinable()) return;
    app->exit(0);
    (void)loop.join();
  }
  // Runs `fn` on the UI thread (reading the fake's tray there).
  template <class F>
  auto on_ui(F fn) {
    return app->post_and_wait(std::move(fn)).value();
  }
  // Waits until `ready` holds on the UI thread; a few seconds at most.
  bool eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 300; ++i) {
      if (on_ui(ready)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  core::WorkerThread loop;
  app::RunOutcome outcome;
};

TEST(TrayMenu, BuiltPerStateAndLocale) {
  const struct {
    bool tracking;
    const char* locale;
    std::vector<std::string> texts;
    const char* tooltip;
  } cases[] = {
      {true, "en",
       {"Today: 0s", "", "Open Kestrum", "Open my dashboard", "Hide floating widget", "Pause tracking", "Kestrum 0.3.11",
        "Quit Kestrum"},
       "Kestrum \xE2\x80\x94 tracking quietly"},
      {false, "en",
       {"Today: 0s", "", "Open Kestrum", "Open my dashboard", "Hide floating widget", "Resume tracking",
        "Kestrum 0.3.11", "Quit Kestrum"},
       "Kestrum \xE2\x80\x94 tracking quietly"},
      {false, "de",
       {"Heute: 0 s", "", "Kestrum öffnen", "Mein Dashboard öffnen", "Schwebendes Widget ausblenden",
        "Erfassung fortsetzen", "Kestrum 0.3.11", "Kestrum beenden"},
       "Kestrum \xE2\x80\x94 erfasst im Hintergrund"},
      {true, "ja",
       {"今日: 0秒", "", "Kestrumを開く", "ダッシュボードを開く", "フローティングウィジェットを非表示",
        "トラッキングを一時停止", "Kestrum 0.3.11", "Kestrumを終了"},
       "Kestrum \xE2\x80\x94 バックグラウンドでトラッキング中"},
  };
  for (const auto& c : cases) {
    TrayWorld w(paired_config(c.tracking));
    w.locale.set_ui(c.locale);
    ASSERT_TRUE(w.build());
    EXPECT_EQ(w.tray().id, "kestrum");
    EXPECT_EQ(w.tray().title, c.tooltip);
    EXPECT_EQ(w.tray().icon_size, 32u);
    EXPECT_EQ(w.tray().icon_rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(w.ids(), (std::vector<std::string>{"today", "", "open", "dashboard", "widget", "pause", "version", "quit"}));
    EXPECT_EQ(w.texts(), c.texts) << c.locale;
    std::vector<bool> enabled;
    for (const pd::TrayItem& i : w.tray().items) enabled.push_back(i.enabled);
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true, true, true, false, true}));
    std::shared_ptr<TrayState> st = tray_state(*w.state);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->locale, &w.locale);
    EXPECT_FALSE(st->update_item.value);
  }
}

TEST(TrayMenu, WithoutTheBundledIconTheBuildFails) {
  app::AppContext context = app::generate_context(app::EMBEDDED_ASSETS);
  context.default_icon = nullptr;
  TrayWorld w(paired_config(true), false, std::move(context));
  Status s = w.build();
  EXPECT_EQ(s.error_text(), "bundled icon");
  EXPECT_FALSE(w.backend->tray());
}

TEST(TrayMenu, PauseGoesThroughThePausePlugsAndReadsWhatTheyLeft) {
  TrayWorld w(paired_config(true));
  ASSERT_TRUE(w.build());
  w.click("pause");
  EXPECT_EQ(w.text("pause"), "Resume tracking");
  w.locale.set_ui("fr");  // the label follows the locale of the moment
  w.click("pause");
  EXPECT_EQ(w.text("pause"), "Mettre le suivi en pause");
  EXPECT_EQ(w.log->with_prefix("apply_"),
            (std::vector<std::string>{"apply_pause none 1765944306", "apply_resume 1765944306"}));

  // Not paired: a resume leaves tracking off, and the item keeps reading "resume".
  core::Config unpaired = core::default_config();
  unpaired.tracking = false;
  TrayWorld u(unpaired);
  ASSERT_TRUE(u.build());
  u.click("pause");
  EXPECT_EQ(u.text("pause"), "Resume tracking");
  EXPECT_EQ(u.log->with_prefix("apply_"), (std::vector<std::string>{"apply_resume 1765944306"}));
}

TEST(TrayMenu, AFailedPauseLabelsByTheConfigurationAsItStands) {
  TrayWorld w(paired_config(true));
  w.plugs.apply_pause = [](const core::ConfigHandle&, const core::SessionHandle&, std::optional<std::uint32_t>,
                           std::int64_t) -> Result<core::Config> { return make_error("disk full"); };
  ASSERT_TRUE(w.build());
  w.click("pause");
  EXPECT_EQ(w.text("pause"), "Pause tracking");
}

TEST(TrayMenu, DashboardOpensTheEffectiveServerUrlAndNothingInTestMode) {
  const struct {
    std::string server_url;
    std::string opened;
  } cases[] = {
      {"https://dash.example.org/team", "https://dash.example.org/team"},
      {"http://127.0.0.1:3000", std::string(core::DEFAULT_SERVER_URL)},
  };
  for (const auto& c : cases) {
    core::Config config = paired_config(true);
    config.server_url = c.server_url;
    TrayWorld w(config);
    ASSERT_TRUE(w.build());
    w.click("dashboard");
    EXPECT_EQ(w.backend->opened_urls(), (std::vector<std::string>{c.opened}));
    EXPECT_TRUE(w.log->with_prefix("track").empty());
  }
  TrayWorld t(paired_config(true), /*test_mode=*/true);
  ASSERT_TRUE(t.build());
  t.click("dashboard");
  EXPECT_TRUE(t.backend->opened_urls().empty());
  // A failing opener changes nothing else.
  TrayWorld f;
  ASSERT_TRUE(f.build());
  f.backend->set_open_url_failure("no browser");
  f.click("dashboard");
  EXPECT_EQ(f.text("dashboard"), "Open my dashboard");
}

TEST(TrayMenu, WidgetItemHidesAVisibleWidgetAndPlacesAHiddenOne) {
  TrayWorld w;
  ASSERT_TRUE(w.build());
  w.click("widget");  // no widget window: nothing
  EXPECT_EQ(w.text("widget"), "Hide floating widget");
  EXPECT_TRUE(w.log->with_prefix("place_widget").empty());

  w.make_widget_window();
  ASSERT_TRUE(w.app->show("mini"));
  w.click("widget");
  EXPECT_FALSE(w.backend->window("mini")->visible);
  EXPECT_EQ(w.text("widget"), "Show floating widget");
  w.locale.set_server("nl");
  w.click("widget");
  EXPECT_EQ(w.log->with_prefix("place_widget"), (std::vector<std::string>{"place_widget"}));
  EXPECT_EQ(w.text("widget"), "Zwevende widget verbergen");
}

TEST(TrayMenu, OpenUpdateQuitAndTheRest) {
  TrayWorld w;
  ASSERT_TRUE(w.build());
  const std::vector<std::string> before = w.texts();
  for (const char* id : {"today", "version", "nonsense", ""}) w.click(id);
  EXPECT_TRUE(w.log->entries().empty());
  EXPECT_EQ(w.texts(), before);
  EXPECT_EQ(w.backend->quit_calls(), 0);

  w.click("open");
  w.backend->activate_tray();  // the middle click: what a left click on the icon does
  w.click("update");
  EXPECT_EQ(w.log->entries(), (std::vector<std::string>{"surface_widget", "surface_widget", "start_update_install"}));
}

TEST(TrayMenu, QuitEndsTheLoopWithZeroThroughTheExitHandling) {
  TrayWorld w;
  bool exit_ran = false;
  w.app->on_setup([&](app::DesktopApp&) -> Status {
    if (Status s = w.build(); !s) return s;
    w.click("quit");
    return {};
  });
  w.app->on_exit([&](app::DesktopApp&, int code) { exit_ran = code == 0; });
  app::RunOutcome outcome = w.app->run();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.restart);
  EXPECT_TRUE(exit_ran);
}

TEST(TrayRefresher, PassesFollowTodayPauseTooltipAndLocale) {
  TrayWorld w;
  w.make_widget_window();  // hidden: a relabel says "show"
  ASSERT_TRUE(w.build());
  const TrayRefresherHandles h = tray_refresher_handles(*w.state);
  EXPECT_EQ(h.locale, &w.locale);
  TrayRefresherMemory m = tray_refresher_memory(h);
  EXPECT_EQ(m.locale, "en");
  EXPECT_EQ(m.pause_text, "Pause tracking");

  // The first pass: the tooltip replaces the starting one and "today" is written.
  w.state->today->today_sec = 3725;
  tray_refresh_pass(*w.app, h, m);
  EXPECT_EQ(w.tray().title, "Kestrum " + kDash + " tracking");
  EXPECT_EQ(w.text("today"), "Today: 1h 02m");
  EXPECT_EQ(w.text("widget"), "Hide floating widget");  // no locale change: left as built

  // Tracking off: pause item and tooltip follow; signed out wins over paused.
  {
    std::lock_guard lock(w.state->config->mutex);
    w.state->config->config.tracking = false;
  }
  tray_refresh_pass(*w.app, h, m);
  EXPECT_EQ(w.text("pause"), "Resume tracking");
  EXPECT_EQ(w.tray().title, "Kestrum " + kDash + " paused");
  w.state->auth_failed->store(true);
  tray_refresh_pass(*w.app, h, m);
  EXPECT_EQ(w.tray().title, "Kestrum " + kDash + " signed out");

  // A locale change relabels every item in one pass, the "update" item with its version too.
  offer_update_in_tray(*w.app, *w.state, "0.3.12");
  w.locale.set_server("de");
  tray_refresh_pass(*w.app, h, m);
  EXPECT_EQ(w.texts(), (std::vector<std::string>{"Neu starten und auf 0.3.12 aktualisieren", "Heute: 1 h 02 min", "",
                                                 "Kestrum öffnen", "Mein Dashboard öffnen",
                                                 "Schwebendes Widget einblenden", "Erfassung fortsetzen",
                                                 "Kestrum 0.3.11", "Kestrum beenden"}));
  EXPECT_EQ(w.tray().title, "Kestrum " + kDash + " abgemeldet");
  EXPECT_EQ(m.locale, "de");

  // The widget's visibility decides its label on a relabel.
  ASSERT_TRUE(w.app->show("mini"));
  w.locale.set_server("es");
  tray_refresh_pass(*w.app, h, m);
  EXPECT_EQ(w.text("widget"), "Ocultar el widget flotante");
}

TEST(TrayRefresher, StartsFromTheMenuAsBuiltSoChangesInBetweenAreNotLost) {
  TrayWorld w;
  ASSERT_TRUE(w.build());
  // Between the build and the refresher's start: another locale, and tracking turned off.
  w.locale.set_server("pt_BR");
  {
    std::lock_guard lock(w.state->config->mutex);
    w.state->config->config.tracking = false;
  }
  const TrayRefresherHandles h = tray_refresher_handles(*w.state);
  TrayRefresherMemory m = tray_refresher_memory(h);
  EXPECT_EQ(m.locale, "en");
  EXPECT_EQ(m.pause_text, "Pause tracking");
  tray_refresh_pass(*w.app, h, m);
  EXPECT_EQ(w.text("open"), "Abrir o Kestrum");
  EXPECT_EQ(w.text("pause"), "Retomar rastreamento");
  EXPECT_EQ(w.tray().title, "Kestrum " + kDash + " pausado");
}

TEST(TrayRefresher, TextsItCouldNotWriteAreHandledAsDocumented) {
  TrayWorld w;
  // Before the tray exists: the locale is remembered, nothing is relabelled, the tooltip is
  // tried again on the next pass.
  TrayRefresherHandles h = tray_refresher_handles(*w.state);
  h.locale = &w.locale;
  TrayRefresherMemory m = tray_refresher_memory(h);
  w.locale.set_ui("fr");
  tray_refresh_pass(*w.app, h, m);
  EXPECT_EQ(m.locale, "fr");
  EXPECT_EQ(m.tooltip, "");
  EXPECT_EQ(m.today_text, "Aujourd'hui\xC2\xA0: 0 s");  // item changes are not retried

  w.locale.set_ui("en");  // built in English, then back to French without a relabel
  ASSERT_TRUE(w.build());
  w.locale.set_ui("fr");
  tray_refresh_pass(*w.app, h, m);
  EXPECT_EQ(w.tray().title, "Kestrum " + kDash + " suivi en cours");
  EXPECT_EQ(w.text("today"), "Today: 0s");
  EXPECT_EQ(w.text("open"), "Open Kestrum");
}

TEST(TrayRefresher, ALocaleChangeWakesItWithoutWaitingForTheNextRound) {
  RunningTray w;
  TrayRefresherHandles h = tray_refresher_handles(*w.state);
  auto t = core::spawn_thread([&] { tray_refresher(*w.app, h); });
  ASSERT_TRUE(t);
  core::WorkerThread refresher = std::move(*t);
  EXPECT_TRUE(w.eventually([&] { return w.tray().title == "Kestrum " + kDash + " tracking"; }));

  w.locale.set_server("ja");
  // One pass relabels the items, then writes the tooltip: wait for the whole pass.
  EXPECT_TRUE(w.eventually([&] {
    return w.text("quit") == "Kestrumを終了" && w.text("today") == "今日: 0秒" &&
           w.tray().title == "Kestrum " + kDash + " トラッキング中";
  }));

  // Running cleared: the next wake ends it.
  w.state->running.clear();
  w.locale.set_server("nl");
  EXPECT_TRUE(refresher.join());
}

TEST(TrayUpdate, ConcurrentOffersMakeOneItemOnTopAndLaterOnesRelabelIt) {
  RunningTray w;
  std::vector<core::WorkerThread> offers;
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i) {
    auto t = core::spawn_thread([&] {
      while (!go.load()) std::this_thread::yield();
      offer_update_in_tray(*w.app, *w.state, "0.3.12");
    });
    ASSERT_TRUE(t);
    offers.push_back(std::move(*t));
  }
  go = true;
  for (core::WorkerThread& t : offers) EXPECT_TRUE(t.join());
  EXPECT_EQ(w.on_ui([&] { return w.ids(); }),
            (std::vector<std::string>{"update", "today", "", "open", "dashboard", "widget", "pause", "version", "quit"}));
  EXPECT_EQ(w.on_ui([&] { return w.text("update"); }), "Restart to update to 0.3.12");
  EXPECT_TRUE(w.on_ui([&] { return w.tray().items.front().enabled; }));

  offer_update_in_tray(*w.app, *w.state, "0.3.13");
  EXPECT_EQ(w.on_ui([&] { return w.tray().items.size(); }), 9u);
  EXPECT_EQ(w.on_ui([&] { return w.text("update"); }), "Restart to update to 0.3.13");
  std::shared_ptr<TrayState> st = tray_state(*w.state);
  {
    std::lock_guard lock(st->update_item.mutex);
    ASSERT_TRUE(st->update_item.value);
    EXPECT_EQ(st->update_item.value->item, "update");
    EXPECT_EQ(st->update_item.value->version, "0.3.13");
  }
  ASSERT_TRUE(w.app->post_and_wait([&] { w.click("update"); }));
  EXPECT_EQ(w.log->entries(), (std::vector<std::string>{"start_update_install"}));
}

TEST(TrayUpdate, NothingBeforeTheTrayOrAfterTheLoop) {
  TrayWorld w;
  offer_update_in_tray(*w.app, *w.state, "0.3.12");  // no tray yet
  EXPECT_FALSE(w.backend->tray());
  RunningTray r;
  r.stop();
  offer_update_in_tray(*r.app, *r.state, "0.3.12");  // the loop has ended: nothing waits forever
  std::lock_guard lock(tray_state(*r.state)->update_item.mutex);
  EXPECT_FALSE(tray_state(*r.state)->update_item.value);
}

TEST(TrayHost, ItsAbsenceIsLoggedOnceAndItsReturnToo) {
  test::TempHome home;
  TrayWorld w;
  ASSERT_TRUE(w.build());
  w.backend->report_tray_host(true);  // present from the start: nothing to say
  EXPECT_EQ(test::log_messages(home), "");
  w.backend->report_tray_host(false);
  w.backend->report_tray_host(false);
  w.backend->report_tray_host(true);
  w.backend->report_tray_host(true);
  EXPECT_EQ(test::log_messages(home),
            "tray: no tray host on the session bus (no org.kde.StatusNotifierWatcher); the tray icon cannot be "
            "shown, the agent keeps running\n"
            "tray: a tray host appeared on the session bus; the tray icon is shown\n");
}

}  // namespace
}  // namespace kestrum::shell
