// Plain values of the desktop layer: pixels, monitors, window settings and window events. No
// toolkit type appears here; the backends convert at their edge.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kestrum::platform::desktop {

// Screen coordinates in physical (device) pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Sizes in logical pixels: physical = logical x scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// A rectangle in physical pixels (a monitor's bounds or its work area), or in logical pixels of a
// window's inside (a piece of its shape).
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  std::string name;
  Rect bounds;     // the whole screen area of the monitor
  Rect work_area;  // the bounds without panels and docks
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// 8-bit RGBA pixels, rows top down (an icon).
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

// Rounds half away from zero and saturates to the 32-bit range.
inline std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

inline std::uint32_t round_to_u32(double v) {
  if (!(v > 0)) return 0;
  double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

inline PhysicalSize to_physical(LogicalSize s, double scale) {
  return {round_to_u32(s.width * scale), round_to_u32(s.height * scale)};
}

inline LogicalSize to_logical(PhysicalSize s, double scale) {
  if (!(scale > 0)) scale = 1.0;
  return {s.width / scale, s.height / scale};
}

// How a window is made. Sizes are the inner (content) size in logical pixels.
struct WindowSettings {
  std::string label;
  std::string url;  // a path inside the application's own pages, such as "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

enum class WindowEventKind : std::uint8_t {
  kCloseRequested,  // the user or the system asks to close; the handler may keep the window
  kMoved,           // `position` holds the new outer position
  kResized,         // `size` holds the new outer size
  kFocusChanged,    // `focused` tells which way
  kDestroyed,       // the window is gone; its label is free again
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kMoved;
  PhysicalPosition position;
  PhysicalSize size;
  bool focused = false;
};

}  // namespace kestrum::platform::desktop
