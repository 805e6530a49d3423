// An in-memory desktop backend: windows, monitors with any scale factor (also 1.5), the tray, the
// pages' messages and the opener, all held in memory, so the application layer runs without a
// display. The thread that calls `run` (before that, the constructing thread) is the UI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/backend.h"

namespace kestrum::platform::desktop {

struct FakeWindow {
  WindowSettings settings;
  std::string init_script;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  PhysicalPosition position;
  LogicalSize size;  // inner size, logical pixels
  std::vector<std::string> scripts;  // every script evaluated in the page
  int drags = 0;
  std::optional<RgbaImage> icon;  // the default icon it carries
  std::vector<Rect> shape;        // what it draws (empty: the whole window)
};

class FakeBackend final : public Backend {
 public:
  // One 1920 x 1080 monitor at scale 1 whose work area leaves 40 pixels for a panel below.
  FakeBackend();

  // ---- test controls (UI thread unless said otherwise) ----
  void set_monitors(std::vector<Monitor> monitors);
  void set_open_url_failure(std::optional<std::string> text) { open_url_failure_ = std::move(text); }
  // The next window built fails with `text` (once).
  void set_create_failure(std::optional<std::string> text) { create_failure_ = std::move(text); }
  const std::vector<std::string>& opened_urls() const { return opened_; }
  const FakeWindow* window(const std::string& label) const;
  FakeWindow* window(const std::string& label);
  // The user (or the system) asks to close the window; the hook decides.
  void request_close(const std::string& label);
  // The user drags the window to `position`.
  void user_move(const std::string& label, PhysicalPosition position);
  void raise_signal(std::string_view name);
  // A page of the window sends `text` through the bridge; answers collect in `replies`.
  void page_sends(const std::string& label, const std::string& origin, const std::string& text);
  std::vector<std::string> replies;  // UI thread
  // Navigation outside the own origin as the web view would report it.
  void page_navigates(const std::string& label, const std::string& uri, NavigationKind kind);
  AssetResponse request_asset(const std::string& path);
  const std::optional<TraySpec>& tray() const { return tray_; }
  // The user picks a tray menu item, activates the icon (middle click), or the session's tray
  // host comes or goes.
  void click_tray_item(const std::string& item_id);
  void activate_tray();
  void report_tray_host(bool present);
  // A compositing manager starts or stops (composited at first).
  void set_composited(bool composited);
  std::size_t pending_tasks();  // any thread
  int quit_calls() const { return quit_calls_; }

  // ---- Backend ----
  void set_hooks(BackendHooks hooks) override { hooks_ = std::move(hooks); }
  int run(std::function<void()> on_ready) override;
  void quit(int code) override;
  bool post(std::function<void()> task) override;
  bool on_ui_thread() const override;
  Status set_default_icon(const RgbaImage& icon) override;
  Status create_window(const WindowSettings& settings, const std::string& init_script) override;
  Status destroy_window(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<PhysicalPosition> outer_position(const std::string& label) override;
  Result<PhysicalSize> outer_size(const std::string& label) override;
  Result<PhysicalSize> inner_size(const std::string& label) override;
  Status set_position(const std::string& label, PhysicalPosition position) override;
  Status set_size(const std::string& label, LogicalSize size) override;
  Result<double> scale_factor(const std::string& label) override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status start_dragging(const std::string& label) override;
  Result<std::string> current_url(const std::string& label) override;
  Status evaluate_script(const std::string& label, const std::string& script) override;
  Status set_window_shape(const std::string& label, const std::vector<Rect>& shape) override;
  bool is_composited() override { return composited_; }
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
  Status tray_create(const TraySpec& spec) override;
  Status tray_set_title(const std::string& title) override;
  Status tray_set_item_text(const std::string& item_id, const std::string& text) override;
  Status tray_set_item_enabled(const std::string& item_id, bool enabled) override;
  Status tray_insert_item(std::size_t index, const TrayItem& item) override;
  Status open_url(const std::string& uri) override;

 private:
  const Monitor* monitor_of(const FakeWindow& w) const;
  Result<FakeWindow*> find(const std::string& label);
  void fire(const std::string& label, const WindowEvent& e);

  BackendHooks hooks_;
  std::map<std::string, FakeWindow> windows_;
  std::vector<Monitor> monitors_;
  std::optional<TraySpec> tray_;
  std::optional<RgbaImage> default_icon_;
  std::vector<std::string> opened_;
  std::optional<std::string> open_url_failure_;
  std::optional<std::string> create_failure_;
  int quit_calls_ = 0;
  bool composited_ = true;

  std::thread::id ui_thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
  bool ended_ = false;
  std::optional<int> quit_code_;
};

}  // namespace kestrum::platform::desktop
