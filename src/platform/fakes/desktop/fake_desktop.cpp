#include "platform/fakes/desktop/fake_desktop.h"

#include <algorithm>
#include <utility>

namespace kestrum::platform::desktop {

FakeBackend::FakeBackend() : ui_thread_(std::this_thread::get_id()) {
  monitors_ = {Monitor{"fake-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
}

void FakeBackend::set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }

const FakeWindow* FakeBackend::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

FakeWindow* FakeBackend::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Result<FakeWindow*> FakeBackend::find(const std::string& label) {
  FakeWindow* w = window(label);
  if (w == nullptr) return make_error("no window labelled " + label);
  return w;
}

void FakeBackend::fire(const std::string& label, const WindowEvent& e) {
  if (hooks_.on_window_event) (void)hooks_.on_window_event(label, e);
}

void FakeBackend::request_close(const std::string& label) {
  if (window(label) == nullptr) return;
  WindowEvent e{WindowEventKind::kCloseRequested, {}, {}, false};
  bool keep = hooks_.on_window_event && hooks_.on_window_event(label, e);
  if (!keep) (void)destroy_window(label);
}

void FakeBackend::user_move(const std::string& label, PhysicalPosition position) { (void)set_position(label, position); }

void FakeBackend::raise_signal(std::string_view name) {
  if (hooks_.on_stop_signal) hooks_.on_stop_signal(name);
}

void FakeBackend::click_tray_item(const std::string& item_id) {
  if (hooks_.on_tray_item) hooks_.on_tray_item(item_id);
}

void FakeBackend::activate_tray() {
  if (hooks_.on_tray_activate) hooks_.on_tray_activate();
}

void FakeBackend::report_tray_host(bool present) {
  if (hooks_.on_tray_host) hooks_.on_tray_host(present);
}

void FakeBackend::set_composited(bool composited) {
  composited_ = composited;
  if (hooks_.on_compositing) hooks_.on_compositing(composited);
}

void FakeBackend::page_sends(const std::string& label, const std::string& origin, const std::string& text) {
  if (!hooks_.on_page_message) return;
  auto answered = std::make_shared<bool>(false);
  hooks_.on_page_message(PageMessage{label, origin, text}, [this, answered](std::string reply) {
    if (*answered) return;
    *answered = true;
    replies.push_back(std::move(reply));
  });
}

void FakeBackend::page_navigates(const std::string& label, const std::string& uri, NavigationKind kind) {
  if (hooks_.on_outside_navigation) hooks_.on_outside_navigation(label, uri, kind);
}

AssetResponse FakeBackend::request_asset(const std::string& path) {
  return hooks_.serve_asset ? hooks_.serve_asset(path) : AssetResponse{404, "text/plain", {}, ""};
}

std::size_t FakeBackend::pending_tasks() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

int FakeBackend::run(std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    ui_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  if (on_ready) on_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return quit_code_.has_value() || !tasks_.empty(); });
      if (quit_code_) {
        ended_ = true;
        running_ = false;
        tasks_.clear();
        return *quit_code_;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void FakeBackend::quit(int code) {
  std::lock_guard lock(mutex_);
  ++quit_calls_;
  if (!quit_code_) quit_code_ = code;
  cv_.notify_all();
}

bool FakeBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  tasks_.push_back(std::move(task));
  cv_.notify_all();
  return true;
}

bool FakeBackend::on_ui_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == ui_thread_;
}

Status FakeBackend::set_default_icon(const RgbaImage& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) {
    return make_error("window icon pixels do not match its size");
  }
  default_icon_ = icon;
  for (auto& [label, w] : windows_) w.icon = icon;
  return {};
}

Status FakeBackend::create_window(const WindowSettings& settings, const std::string& init_script) {
  if (windows_.contains(settings.label)) return make_error("a window labelled " + settings.label + " already exists");
  if (create_failure_) return make_error(*std::exchange(create_failure_, std::nullopt));
  FakeWindow w;
  w.settings = settings;
  w.init_script = init_script;
  w.visible = settings.visible;
  w.always_on_top = settings.always_on_top;
  w.icon = default_icon_;
  w.size = {settings.width, settings.height};
  if (!monitors_.empty()) {
    const Monitor& m = monitors_.front();
    PhysicalSize phys = to_physical(w.size, m.scale_factor);
    if (settings.center) {
      w.position = {m.work_area.x + (m.work_area.width - static_cast<std::int32_t>(phys.width)) / 2,
                    m.work_area.y + (m.work_area.height - static_cast<std::int32_t>(phys.height)) / 2};
    } else {
      w.position = {m.work_area.x, m.work_area.y};
    }
  }
  windows_.emplace(settings.label, std::move(w));
  return {};
}

Status FakeBackend::destroy_window(const std::string& label) {
  if (windows_.erase(label) == 0) return make_error("no window labelled " + label);
  fire(label, WindowEvent{WindowEventKind::kDestroyed, {}, {}, false});
  return {};
}

Status FakeBackend::show(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  (*w)->visible = true;
  return {};
}

Status FakeBackend::hide(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  (*w)->visible = false;
  (*w)->focused = false;
  return {};
}

Status FakeBackend::unminimize(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  (*w)->minimized = false;
  return {};
}

Status FakeBackend::set_focus(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  for (auto& [l, other] : windows_) other.focused = false;
  (*w)->focused = true;
  fire(label, WindowEvent{WindowEventKind::kFocusChanged, {}, {}, true});
  return {};
}

Result<bool> FakeBackend::is_visible(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  return (*w)->visible;
}

Result<PhysicalPosition> FakeBackend::outer_position(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  return (*w)->position;
}

const Monitor* FakeBackend::monitor_of(const FakeWindow& w) const {
  for (const Monitor& m : monitors_) {
    const Rect& b = m.bounds;
    if (w.position.x >= b.x && w.position.y >= b.y && w.position.x < b.x + b.width && w.position.y < b.y + b.height) {
      return &m;
    }
  }
  return monitors_.empty() ? nullptr : &monitors_.front();
}

Result<double> FakeBackend::scale_factor(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  const Monitor* m = monitor_of(**w);
  return m ? m->scale_factor : 1.0;
}

Result<PhysicalSize> FakeBackend::inner_size(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  const Monitor* m = monitor_of(**w);
  return to_physical((*w)->size, m ? m->scale_factor : 1.0);
}

Result<PhysicalSize> FakeBackend::outer_size(const std::string& label) { return inner_size(label); }

Status FakeBackend::set_position(const std::string& label, PhysicalPosition position) {
  auto w = find(label);
  if (!w) return w.error();
  (*w)->position = position;
  fire(label, WindowEvent{WindowEventKind::kMoved, position, {}, false});
  return {};
}

Status FakeBackend::set_size(const std::string& label, LogicalSize size) {
  auto w = find(label);
  if (!w) return w.error();
  (*w)->size = size;
  auto outer = outer_size(label);
  fire(label, WindowEvent{WindowEventKind::kResized, {}, outer ? *outer : PhysicalSize{}, false});
  return {};
}

Status FakeBackend::set_always_on_top(const std::string& label, bool on) {
  auto w = find(label);
  if (!w) return w.error();
  (*w)->always_on_top = on;
  return {};
}

Status FakeBackend::start_dragging(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  ++(*w)->drags;
  return {};
}

Result<std::string> FakeBackend::current_url(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  return std::string(kAppOrigin) + "/" + (*w)->settings.url;
}

Status FakeBackend::evaluate_script(const std::string& label, const std::string& script) {
  auto w = find(label);
  if (!w) return w.error();
  (*w)->scripts.push_back(script);
  return {};
}

Status FakeBackend::set_window_shape(const std::string& label, const std::vector<Rect>& shape) {
  auto w = find(label);
  if (!w) return w.error();
  (*w)->shape = shape;
  return {};
}

Result<std::vector<Monitor>> FakeBackend::available_monitors() { return monitors_; }

Result<std::optional<Monitor>> FakeBackend::current_monitor(const std::string& label) {
  auto w = find(label);
  if (!w) return w.error();
  const Monitor* m = monitor_of(**w);
  return m ? std::optional<Monitor>(*m) : std::nullopt;
}

Status FakeBackend::tray_create(const TraySpec& spec) {
  if (tray_) return make_error("the tray icon exists");
  tray_ = spec;
  return {};
}

Status FakeBackend::tray_set_title(const std::string& title) {
  if (!tray_) return make_error("no tray icon");
  tray_->title = title;
  return {};
}

Status FakeBackend::tray_set_item_text(const std::string& item_id, const std::string& text) {
  if (!tray_) return make_error("no tray icon");
  for (TrayItem& i : tray_->items) {
    if (i.id == item_id && !item_id.empty()) {
      i.text = text;
      return {};
    }
  }
  return make_error("no tray item " + item_id);
}

Status FakeBackend::tray_set_item_enabled(const std::string& item_id, bool enabled) {
  if (!tray_) return make_error("no tray icon");
  for (TrayItem& i : tray_->items) {
    if (i.id == item_id && !item_id.empty()) {
      i.enabled = enabled;
      return {};
    }
  }
  return make_error("no tray item " + item_id);
}

Status FakeBackend::tray_insert_item(std::size_t index, const TrayItem& item) {
  if (!tray_) return make_error("no tray icon");
  index = std::min(index, tray_->items.size());
  tray_->items.insert(tray_->items.begin() + static_cast<std::ptrdiff_t>(index), item);
  return {};
}

Status FakeBackend::open_url(const std::string& uri) {
  if (open_url_failure_) return make_error(*open_url_failure_);
  opened_.push_back(uri);
  return {};
}

}  // namespace kestrum::platform::desktop
