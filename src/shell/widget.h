// The widget window "mini" and the main window "main".
//
// The widget has four modes (dot, pill, panel, activity). `widget_geometry` turns a mode, an
// anchor (the top-right corner of the dot or pill, physical pixels), the window's scale and the
// monitor's work area into the window's logical size and physical position; it is pure, so every
// placement rule is testable without a display; `widget_shape` gives what the page draws in that
// window, which becomes the window's shape. `apply_widget_mode`, `place_widget` and
// `surface_widget` read the window through the application layer, compute the geometry and apply
// it; they never show or hide the window except `place_widget`, which shows it.
//
// The main window exists only after `show_main_window`: it is built on demand, brought to the
// front when it exists, and destroyed when the user closes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/config_handle.h"
#include "platform/desktop/types.h"
#include "shell/app_state.h"

namespace kestrum::app {
class DesktopApp;
}

namespace kestrum::shell {

// Table sizes by mode index (logical pixels); the panel and activity heights are upper bounds.
struct WidgetSize {
  double width;
  double height;
};
inline constexpr std::array<WidgetSize, 4> WIDGET_SIZES = {{{64, 64}, {457, 80}, {547, 980}, {1153, 1088}}};

inline constexpr double PILL_WIDTH_PX = 457;
inline constexpr double PILL_HEIGHT_PX = 80;
inline constexpr double MIN_WIDGET_EDGE_PX = 64;
// A saved position still counts as on a monitor this far outside its work area.
inline constexpr std::int32_t WIDGET_POS_SLACK_PX = 8;
// The default anchor's distance from the work area's right and bottom edges, times the scale.
struct AnchorInset {
  double x;
  double y;
};
inline constexpr AnchorInset WIDGET_ANCHOR_INSET = {20, 120};

// A monitor's work area in physical pixels.
using WorkArea = platform::desktop::Rect;
// The area used when the window's monitor is unknown: in practice nothing is clamped.
inline constexpr WorkArea NO_MONITOR_AREA = {-536870912, -536870912, 1073741823, 1073741823};

struct WidgetGeometry {
  double width = 0;   // logical pixels
  double height = 0;  // logical pixels
  std::int32_t x = 0;  // physical pixels
  std::int32_t y = 0;  // physical pixels
  bool up = false;     // the panel or activity view opened upward
  bool operator==(const WidgetGeometry&) const = default;
};

// The widget's size and position for `mode` hung on the anchor (ax, ay) at `scale`, kept inside
// `area`. A scale that is not a positive number counts as 1.
WidgetGeometry widget_geometry(WidgetMode mode, std::int32_t ax, std::int32_t ay, double scale, WorkArea area);

// What the widget's page draws in `mode` in a window of `width` x `height` logical pixels (the
// panel above the pill when `up`), as its style sheet lays it out: the dot's circle; the pill's
// rounded bar; in the panel and activity modes the pill, the panel's rounded box and its caret.
// Rectangles in logical pixels covering the pixels whose centres lie inside those outlines (a
// rounded outline row by row), for the window's shape: the pointer reaches the widget only there,
// and where the screen is not composited nothing else of the window shows.
std::vector<platform::desktop::Rect> widget_shape(WidgetMode mode, double width, double height, bool up);

// Switches the widget to `mode` and tells its page ("widget-mode"); answers "up" when the
// enlarged view opened upward, else "down" (also when the window is missing or its geometry
// cannot be read, in which case nothing changes).
std::string apply_widget_mode(app::DesktopApp& app, const WidgetHandle& widget, WidgetMode mode);
// The same by the mode's exact name; any other name answers "down" and changes nothing.
std::string apply_widget_mode(app::DesktopApp& app, const WidgetHandle& widget, std::string_view name);

// Puts the widget in dot mode at its saved place (when a monitor still holds it) or at the
// default anchor of its monitor, and shows it.
void place_widget(app::DesktopApp& app, const WidgetHandle& widget, const core::ConfigHandle& config);

// `place_widget`, then the panel.
void surface_widget(app::DesktopApp& app, const WidgetHandle& widget, const core::ConfigHandle& config);

// Brings the main window to the front, building it first when it does not exist. A build failure
// is logged ("main window: ...") and otherwise ignored.
void show_main_window(app::DesktopApp& app);

}  // namespace kestrum::shell
