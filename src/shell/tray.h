// The tray: one icon ("kestrum") with a menu that shows today's tracked time, opens the widget and
// the dashboard, hides or shows the widget, pauses or resumes tracking, shows the version, offers
// a restart into a found update and quits. Every text comes from the tray text tables in the tray
// locale of the moment. `build_tray` makes the menu and the icon once (the setup hook, on the UI
// thread); `tray_refresher` keeps the labels and the tooltip current every 30 seconds, and at once
// when the tray locale changes; `offer_update_in_tray` puts the "update" item on top of the menu.
//
// On Linux the icon is an indicator: its title carries the tooltip texts, a left click opens the
// menu and a middle click (the indicator's secondary activation) surfaces the widget, which is
// what a left click on the icon does elsewhere. Text and item changes from any thread are carried
// out on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/desktop/backend.h"
#include "shell/app_state.h"
#include "shell/plugs.h"
#include "shell/tray_locale.h"

namespace kestrum::app {
class DesktopApp;
}

namespace kestrum::shell {

inline constexpr std::string_view TRAY_ICON_ID = "kestrum";
// The refresher's longest park between two passes.
inline constexpr std::uint64_t TRAY_REFRESH_SECS = 30;

// The ids of the menu items (what the menu handler receives).
namespace tray_item {
inline constexpr std::string_view today = "today";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view dashboard = "dashboard";
inline constexpr std::string_view widget = "widget";
inline constexpr std::string_view pause = "pause";
inline constexpr std::string_view version = "version";
inline constexpr std::string_view quit = "quit";
inline constexpr std::string_view update = "update";
}  // namespace tray_item

// The "update" item and the version text it announces.
struct TrayUpdateItem {
  std::string item;
  std::string version;
};

struct TrayState {
  // The items the refresher relabels when the locale changes, by id.
  std::string open_item{tray_item::open};
  std::string dashboard_item{tray_item::dashboard};
  std::string widget_item{tray_item::widget};
  std::string quit_item{tray_item::quit};
  // Empty until the first found update, then holding the one "update" item for good. Taken on
  // the UI thread only, and held across the item's creation and insertion.
  struct GuardedUpdateItem {
    std::mutex mutex;
    std::optional<TrayUpdateItem> value;
  } update_item;
  // Where the tray reads its locale (the process's tray locale; tests bring their own).
  TrayLocale* locale = &tray_locale();
  // The locale and the "pause" text the menu was built with: the refresher starts from them, so a
  // change between the build and the refresher's start is caught by its first pass.
  std::string built_locale;
  std::string built_pause_text;
};

// The tray's state once `build_tray` has stored it; null before.
std::shared_ptr<TrayState> tray_state(const AppState& state);

// The eight entries of the menu at build, in menu order, in `locale`: "today" (0 seconds,
// disabled), a separator, "open", "dashboard", "widget" (hideWidget: the widget shows at start),
// "pause" (by `tracking`), "version" ("Kestrum " and the package version, disabled), "quit".
std::vector<platform::desktop::TrayItem> tray_menu_items(std::string_view locale, bool tracking,
                                                         std::string_view package_version);

// Builds the menu, stores the tray's state, then creates the icon with the application's default
// window icon (its absence fails with "bundled icon") and the tooltip tooltipStarting, and routes
// the menu's items and the icon's activation to the handlers below. Runs on the UI thread.
Status build_tray(app::DesktopApp& app, const AppState& state, const ShellPlugs& plugs,
                  TrayLocale& locale = tray_locale());

// A menu item picked by the user (UI thread): "open" surfaces the widget; "quit" ends the loop
// with 0 through the exit handling; "pause" pauses or resumes through the pause plugs and
// relabels itself by the tracking the change left; "widget" hides a visible widget or places a
// hidden one, relabelling itself; "update" starts the update install and returns at once;
// "dashboard" opens the effective server URL (nothing in test mode). Other ids do nothing.
void on_tray_menu_event(app::DesktopApp& app, const AppState& state, const ShellPlugs& plugs, std::string_view id);

// The icon's activation (UI thread), the Linux form of a left click released on the icon:
// surfaces the widget.
void on_tray_icon_event(app::DesktopApp& app, const AppState& state, const ShellPlugs& plugs);

// A found update `version` offered in the tray (any thread; carried out on the UI thread, under
// the "update" item's lock): without an "update" item yet, one reading restartToUpdate is inserted
// at the top of the menu and kept with the version when the insertion worked; otherwise the item
// is relabelled and the version replaced. At most one item, also for concurrent calls. Nothing
// happens before the tray exists.
void offer_update_in_tray(app::DesktopApp& app, const AppState& state, std::string_view version);

// ---- the refresher ----

struct TrayRefresherHandles {
  core::ConfigHandle config;
  RunningFlag running;
  core::TodayHandle today;
  core::SharedFlag auth_failed;
  std::shared_ptr<TraySlot> tray;
  TrayLocale* locale = &tray_locale();
};

// The refresher's handles out of the application state; the locale is the tray's own once the
// tray exists.
TrayRefresherHandles tray_refresher_handles(const AppState& state);

// What the refresher last wrote (or found at its start).
struct TrayRefresherMemory {
  std::string locale;
  std::string pause_text;
  std::string today_text;
  std::string tooltip;
};

// The memory at the refresher's start: the locale and pause text the menu was built with (before
// the tray exists: the current locale and the pause text by `tracking`); no today text and no
// tooltip yet.
TrayRefresherMemory tray_refresher_memory(const TrayRefresherHandles& h);

// One pass: relabels the items on a locale change (the "update" item under its lock), then the
// "today" item, the "pause" item and the tooltip where their texts changed. A failed item change
// is not retried until its text changes again; a tooltip that could not be set is tried again on
// the next pass.
void tray_refresh_pass(app::DesktopApp& app, const TrayRefresherHandles& h, TrayRefresherMemory& memory);

// The thread body: registers its wake with the tray locale (the first refresher's stays), then
// passes while `running` is set, parking up to TRAY_REFRESH_SECS between passes. A wake while
// it is not parked makes the next park return at once.
void tray_refresher(app::DesktopApp& app, TrayRefresherHandles h);

// Starts `tray_refresher` on a detached worker thread.
Status start_tray_refresher(app::DesktopApp& app, const AppState& state);

}  // namespace kestrum::shell
