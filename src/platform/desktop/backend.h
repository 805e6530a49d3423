// The desktop facilities the application layer is built on: the event loop of the main thread,
// windows with a web view each, the pages' message channel, tray primitives, monitors and the
// system's URL opener. One backend per toolkit (GTK 3 + WebKit2GTK on Linux) and an in-memory one
// for tests (platform/fakes/desktop/). No toolkit type crosses this interface.
//
// Threads: `post`, `request_quit` are safe from any thread. Everything else runs on the thread
// that called `run` (the UI thread) and every hook is called there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/desktop/types.h"

namespace kestrum::platform::desktop {

// The application's own origin: every page is served from here and nothing else is loaded.
inline constexpr std::string_view kAppScheme = "kestrum";
inline constexpr std::string_view kAppOrigin = "kestrum://localhost";

// What the page gets for a request of the own origin.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One message a page sent through the bridge: the raw text, the sender's window and origin.
struct PageMessage {
  std::string label;
  std::string origin;  // scheme://host[:port] of the sending page, "null" when it has none
  std::string text;
};

// Answers a page message once, with the text the page's promise receives. Must be called on the
// UI thread; a second call does nothing.
using PageReply = std::function<void(std::string text)>;

enum class NavigationKind : std::uint8_t {
  kLinkClicked,  // the user followed a link
  kNewWindow,    // a link or script asked for a new window
  kOther,        // scripts, reloads, forms
};

// What happens to a navigation outside the own origin: always refused; a link the user clicked
// (or asked to open in a new window) goes to the system's opener when it is a web, mail or phone
// address. Decided by the application layer.
using NavigationHook = std::function<void(const std::string& label, const std::string& uri, NavigationKind kind)>;

struct TrayItem {
  std::string id;    // empty for a separator
  std::string text;
  bool enabled = true;
};

struct TraySpec {
  std::string id;
  std::string title;  // tooltip texts are shown as the indicator's title
  std::vector<std::uint8_t> icon_rgba;  // square RGBA pixels
  std::uint32_t icon_size = 0;
  std::vector<TrayItem> items;
};

struct BackendHooks {
  std::function<AssetResponse(const std::string& path)> serve_asset;
  std::function<void(PageMessage message, PageReply reply)> on_page_message;
  // Returns true to keep the window when `event` is a close request.
  std::function<bool(const std::string& label, const WindowEvent& event)> on_window_event;
  NavigationHook on_outside_navigation;
  std::function<void(const std::string& item_id)> on_tray_item;
  std::function<void()> on_tray_activate;  // the indicator's secondary activation (middle click)
  // Whether the session has a host that shows tray icons (on Linux: a StatusNotifierWatcher on
  // the session bus). Reported once after `tray_create` and again on every change.
  std::function<void(bool present)> on_tray_host;
  // The screen began or ceased to show windows' transparency (a compositing manager started or
  // stopped); the windows' shapes already follow it when this runs.
  std::function<void(bool composited)> on_compositing;
  // A stop signal (SIGTERM, SIGINT, SIGHUP) arrived; the loop keeps running until told to quit.
  std::function<void(std::string_view signal_name)> on_stop_signal;
  // The display connection is gone (the X server ended): the loop cannot go on. Runs once, on the
  // thread that found out, where the toolkit must not be called any more; when it returns the
  // process ends with kDisplayLostExitCode. Posting to the loop fails from before this call on.
  std::function<void()> on_display_lost;
};

// The exit status of a process whose display went away.
inline constexpr int kDisplayLostExitCode = 1;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void set_hooks(BackendHooks hooks) = 0;

  // ---- loop (main thread) ----
  // Runs `on_ready` once the loop runs, then dispatches until `quit`; answers the quit code.
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void quit(int code) = 0;
  // Queues `task` for the UI thread (any thread). False once the loop has ended: nothing runs.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool on_ui_thread() const = 0;

  // ---- windows (UI thread) ----
  // The icon of every window, those made later included (the toolkit's default icon too), so no
  // window shows a generic one in the task bar or the window switcher.
  virtual Status set_default_icon(const RgbaImage& icon) = 0;
  // `init_script` runs at document start in every page the window loads.
  virtual Status create_window(const WindowSettings& settings, const std::string& init_script) = 0;
  virtual Status destroy_window(const std::string& label) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status set_focus(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Result<PhysicalPosition> outer_position(const std::string& label) = 0;
  virtual Result<PhysicalSize> outer_size(const std::string& label) = 0;
  virtual Result<PhysicalSize> inner_size(const std::string& label) = 0;
  virtual Status set_position(const std::string& label, PhysicalPosition position) = 0;
  virtual Status set_size(const std::string& label, LogicalSize size) = 0;
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;
  virtual Status start_dragging(const std::string& label) = 0;
  virtual Result<std::string> current_url(const std::string& label) = 0;
  // What the window draws: the union of `shape` (rectangles in logical pixels of its inside). The
  // pointer reaches the window only there; elsewhere clicks go to the window below. A window that
  // cannot show its transparent parts (it is not transparent, or the screen is not composited) is
  // also cut to the shape, so nothing of the rest shows (a transparent window's background would
  // show black). An empty shape is the whole window again.
  virtual Status set_window_shape(const std::string& label, const std::vector<Rect>& shape) = 0;
  // Runs `script` in the window's page (events to the page).
  virtual Status evaluate_script(const std::string& label, const std::string& script) = 0;

  // ---- monitors (UI thread) ----
  // Whether the screen shows windows' transparency: a compositing manager runs. Without one, a
  // transparent window's see-through parts show black.
  virtual bool is_composited() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) = 0;

  // ---- tray (UI thread) ----
  virtual Status tray_create(const TraySpec& spec) = 0;
  virtual Status tray_set_title(const std::string& title) = 0;
  virtual Status tray_set_item_text(const std::string& item_id, const std::string& text) = 0;
  virtual Status tray_set_item_enabled(const std::string& item_id, bool enabled) = 0;
  virtual Status tray_insert_item(std::size_t index, const TrayItem& item) = 0;

  // ---- system ----
  // Opens `uri` with the user's default handler, never through a shell.
  virtual Status open_url(const std::string& uri) = 0;
};

struct BackendOptions {
  std::string application_id;  // the toolkit's program class ("Kestrum")
  // Lets a WebDriver session drive the windows (automation builds only).
  bool automation = false;
};

// The toolkit backend of this OS. Fails with a text for standard error when no display can be
// opened.
Result<std::unique_ptr<Backend>> open_display_backend(const BackendOptions& options);

}  // namespace kestrum::platform::desktop
