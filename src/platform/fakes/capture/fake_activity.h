// An activity source that answers what the test set: a foreground window (or a failure), an idle
// reading (or a failure), screen pixels and a window icon; it counts the queries it answered.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "platform/activity.h"
#include "platform/screen_text.h"

namespace kestrum::platform {

class FakeActivitySource final : public ActivitySource {
 public:
  Result<ForegroundWindow> foreground_window() override;
  Result<ScreenRect> foreground_rect() override;
  Result<std::uint64_t> idle_ms() override;
  Result<ScreenPixels> grab_screen_area(ScreenRect area) override;
  Result<IconPixels> window_icon(std::uint64_t window) override;

  // No window: every window query fails.
  void set_window(std::optional<ForegroundWindow> w);
  // A window of the application with this title (absent: no title) and a 800 x 600 rectangle.
  void set_app(std::string app_name, std::optional<std::string> title = std::nullopt);
  // No reading: the idle query fails.
  void set_idle_ms(std::optional<std::uint64_t> ms);
  void set_icon(std::optional<IconPixels> icon);

  std::size_t grabs() const;
  std::size_t window_queries() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ForegroundWindow> window_;
  std::optional<std::uint64_t> idle_ms_ = 0;
  std::optional<IconPixels> icon_;
  std::size_t grabs_ = 0;
  std::size_t window_queries_ = 0;
};

// A text engine that answers one fixed text and counts its calls.
class FakeTextEngine final : public TextEngine {
 public:
  explicit FakeTextEngine(std::string text, std::size_t* calls = nullptr) : text_(std::move(text)), calls_(calls) {}
  std::optional<std::uint32_t> max_image_dimension() const override { return std::nullopt; }
  Result<std::string> recognize(const ScreenPixels&) override {
    if (calls_) ++*calls_;
    return text_;
  }

 private:
  std::string text_;
  std::size_t* calls_;
};

}  // namespace kestrum::platform
