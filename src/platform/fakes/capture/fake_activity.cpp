#include "platform/fakes/capture/fake_activity.h"

#include <algorithm>

namespace kestrum::platform {

Result<ForegroundWindow> FakeActivitySource::foreground_window() {
  std::lock_guard lock(mutex_);
  ++window_queries_;
  if (!window_) return make_error("no foreground window");
  return *window_;
}

Result<ScreenRect> FakeActivitySource::foreground_rect() {
  std::lock_guard lock(mutex_);
  if (!window_) return make_error("no foreground window");
  return window_->rect;
}

Result<std::uint64_t> FakeActivitySource::idle_ms() {
  std::lock_guard lock(mutex_);
  if (!idle_ms_) return make_error("idle query failed");
  return *idle_ms_;
}

Result<ScreenPixels> FakeActivitySource::grab_screen_area(ScreenRect area) {
  std::lock_guard lock(mutex_);
  ++grabs_;
  if (area.width < 1 || area.height < 1) return make_error("window off screen");
  ScreenPixels p;
  p.width = area.width;
  p.height = area.height;
  // A gradient, so scaled copies can be told apart from the original.
  p.bgrx.resize(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4);
  for (std::size_t i = 0; i < p.bgrx.size(); i += 4) {
    const std::size_t px = i / 4;
    p.bgrx[i] = static_cast<std::uint8_t>(px % static_cast<std::size_t>(area.width));
    p.bgrx[i + 1] = static_cast<std::uint8_t>(px / static_cast<std::size_t>(area.width));
    p.bgrx[i + 2] = 0x80;
  }
  return p;
}

Result<IconPixels> FakeActivitySource::window_icon(std::uint64_t) {
  std::lock_guard lock(mutex_);
  if (!icon_) return make_error("no window icon");
  return *icon_;
}

void FakeActivitySource::set_window(std::optional<ForegroundWindow> w) {
  std::lock_guard lock(mutex_);
  window_ = std::move(w);
}

void FakeActivitySource::set_app(std::string app_name, std::optional<std::string> title) {
  ForegroundWindow w;
  w.id = 0x400001;
  w.app_name = std::move(app_name);
  w.title = std::move(title);
  w.pid = 4242;
  w.rect = ScreenRect{10, 20, 800, 600};
  set_window(std::move(w));
}

void FakeActivitySource::set_idle_ms(std::optional<std::uint64_t> ms) {
  std::lock_guard lock(mutex_);
  idle_ms_ = ms;
}

void FakeActivitySource::set_icon(std::optional<IconPixels> icon) {
  std::lock_guard lock(mutex_);
  icon_ = std::move(icon);
}

std::size_t FakeActivitySource::grabs() const {
  std::lock_guard lock(mutex_);
  return grabs_;
}

std::size_t FakeActivitySource::window_queries() const {
  std::lock_guard lock(mutex_);
  return window_queries_;
}

}  // namespace kestrum::platform
