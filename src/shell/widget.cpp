#include "shell/widget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "app/desktop_app.h"
#include "core/agent_log.h"
#include "platform/desktop/types.h"

namespace kestrum::shell {

namespace pd = platform::desktop;

namespace {

constexpr const char* kWidget = "mini";
constexpr const char* kMain = "main";

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

bool enlarged(WidgetMode mode) { return mode == WidgetMode::kPanel || mode == WidgetMode::kActivity; }

double scale_of(app::DesktopApp& app) {
  auto s = app.scale_factor(kWidget);
  return s && *s > 0 ? *s : 1.0;
}

// Position first (physical), then size (logical), then the shape the page draws in `mode` at that
// size; failures are ignored.
void set_geometry(app::DesktopApp& app, WidgetMode mode, const WidgetGeometry& g) {
  (void)app.set_position(kWidget, {g.x, g.y});
  (void)app.set_size(kWidget, {g.width, g.height});
  (void)app.set_window_shape(kWidget, widget_shape(mode, g.width, g.height, g.up));
}

// The widget's style sheet (ui/src/views/Mini.css), logical pixels: the dot is a 40 px circle
// inset 12 px; the pill and panel modes pad the window 8 px; the pill is 64 px high and at most
// 441 px wide, fully rounded, centred; the panel is at most 531 px wide, 94 px less high than the
// padded window, radius 24, centred, 14 px below the pill (15 px above it when up); its caret is a
// 14 px square turned 45 degrees, centred on the panel's edge facing the pill, 1 px (the border)
// inside it.
constexpr double kDotInset = 12, kDotDiameter = 40;
constexpr double kPadding = 8;
constexpr double kBarWidth = 441, kBarHeight = 64;
constexpr double kPanelWidth = 531, kPanelHeightCut = 94, kPanelRadius = 24, kPanelGapDown = 14, kPanelGapUp = 15;
constexpr double kCaretHalfDiagonal = 7 * std::numbers::sqrt2, kCaretInset = 1;

// Adds the rows of pixels between `top` and `bottom` whose centres lie inside the outline, whose
// row at height y (a pixel row's centre) spans span(y) = [left, right]; equal rows in a run
// become one rectangle.
template <class Span>
void add_rows(std::vector<pd::Rect>& out, double top, double bottom, Span span) {
  const auto first = static_cast<std::int32_t>(std::floor(top)), end = static_cast<std::int32_t>(std::ceil(bottom));
  for (std::int32_t row = first; row < end; ++row) {
    const double cy = row + 0.5;
    if (cy < top || cy > bottom) continue;
    const auto [left, right] = span(cy);
    const auto c0 = static_cast<std::int32_t>(std::ceil(left - 0.5));
    const auto c1 = static_cast<std::int32_t>(std::floor(right - 0.5));
    if (c1 < c0) continue;
    if (!out.empty()) {
      pd::Rect& last = out.back();
      if (last.x == c0 && last.width == c1 - c0 + 1 && last.y + last.height == row) {
        ++last.height;
        continue;
      }
    }
    out.push_back({c0, row, c1 - c0 + 1, 1});
  }
}

void add_rounded(std::vector<pd::Rect>& out, double x, double y, double w, double h, double radius) {
  if (!(w > 0) || !(h > 0)) return;
  const double r = std::min({radius, w / 2, h / 2});
  add_rows(out, y, y + h, [&](double cy) {
    const double dy = std::max({0.0, y + r - cy, cy - (y + h - r)});
    const double in = r - std::sqrt(std::max(0.0, r * r - dy * dy));
    return std::pair{x + in, x + w - in};
  });
}

void add_diamond(std::vector<pd::Rect>& out, double cx, double cy, double half) {
  add_rows(out, cy - half, cy + half, [&](double y) {
    const double reach = half - std::abs(y - cy);
    return std::pair{cx - reach, cx + reach};
  });
}

}  // namespace

WidgetGeometry widget_geometry(WidgetMode mode, std::int32_t ax, std::int32_t ay, double s, WorkArea area) {
  if (!(s > 0) || !std::isfinite(s)) s = 1.0;
  const WidgetSize table = WIDGET_SIZES[static_cast<std::size_t>(mode)];
  const double x_min = area.x, y_min = area.y, width = area.width, height = area.height;
  const double aw = width / s, ah = height / s;
  const double w = std::min(table.width, std::max(aw, std::min(table.width, MIN_WIDGET_EDGE_PX)));
  const double h_min = std::min(table.height, MIN_WIDGET_EDGE_PX);
  double h = 0, x0 = 0, y0 = 0;
  bool up = false;
  if (!enlarged(mode)) {
    h = std::min(table.height, std::max(ah, h_min));
    x0 = ax - s * w;
    y0 = ay;
  } else {
    // Centred on a pill whose right edge is ax; opens down from the pill's top or up from its bottom.
    x0 = ax + (w - PILL_WIDTH_PX) * 0.5 * s - s * w;
    const double below = std::max(y_min + height - ay, 0.0);
    const double pill_bottom = ay + PILL_HEIGHT_PX * s;
    const double above = std::max(pill_bottom - y_min, 0.0);
    if (below >= above) {
      h = std::min(table.height, std::max(std::min(below / s, ah), h_min));
      y0 = ay;
    } else {
      h = std::min(table.height, std::max(std::min(above / s, ah), h_min));
      y0 = pill_bottom - s * h;
      up = true;
    }
  }
  const double x = std::min(std::max(x0, x_min), std::max(x_min + width - s * w, x_min));
  const double y = std::min(std::max(y0, y_min), std::max(y_min + height - s * h, y_min));
  return {w, h, pd::round_to_i32(x), pd::round_to_i32(y), up};
}

std::vector<pd::Rect> widget_shape(WidgetMode mode, double width, double height, bool up) {
  std::vector<pd::Rect> out;
  if (mode == WidgetMode::kDot) {
    add_rounded(out, kDotInset, kDotInset, kDotDiameter, kDotDiameter, kDotDiameter / 2);
    return out;
  }
  const double inner_w = std::max(0.0, width - 2 * kPadding), inner_h = std::max(0.0, height - 2 * kPadding);
  const double bar_w = std::min(kBarWidth, inner_w), bar_x = (width - bar_w) / 2;
  if (!enlarged(mode)) {
    add_rounded(out, bar_x, kPadding, bar_w, kBarHeight, kBarHeight / 2);
    return out;
  }
  const double panel_w = std::min(kPanelWidth, inner_w), panel_h = std::max(0.0, inner_h - kPanelHeightCut);
  const double panel_x = (width - panel_w) / 2;
  const double bar_y = up ? height - kPadding - kBarHeight : kPadding;
  const double panel_y = up ? bar_y - kPanelGapUp - panel_h : bar_y + kBarHeight + kPanelGapDown;
  const double caret_y = up ? panel_y + panel_h - kCaretInset : panel_y + kCaretInset;
  // Top to bottom; a window too low for the panel shows the pill alone.
  if (!up) add_rounded(out, bar_x, bar_y, bar_w, kBarHeight, kBarHeight / 2);
  if (panel_h > 0) {
    if (up) add_rounded(out, panel_x, panel_y, panel_w, panel_h, kPanelRadius);
    add_diamond(out, panel_x + panel_w / 2, caret_y, kCaretHalfDiagonal);
    if (!up) add_rounded(out, panel_x, panel_y, panel_w, panel_h, kPanelRadius);
  }
  if (up) add_rounded(out, bar_x, bar_y, bar_w, kBarHeight, kBarHeight / 2);
  return out;
}

std::string apply_widget_mode(app::DesktopApp& app, const WidgetHandle& widget, std::string_view name) {
  std::optional<WidgetMode> mode = widget_mode_by_name(name);
  if (!mode) return "down";
  return apply_widget_mode(app, widget, *mode);
}

std::string apply_widget_mode(app::DesktopApp& app, const WidgetHandle& widget, WidgetMode mode) {
  if (!app.has_window(kWidget)) return "down";
  const double s = scale_of(app);
  WidgetState old;
  {
    std::lock_guard lock(widget->mutex);
    old = widget->state;
  }
  auto pos = app.outer_position(kWidget);
  if (!pos) return "down";
  auto size = app.outer_size(kWidget);
  if (!size) return "down";

  // The anchor: the dot's or pill's top-right corner, turned back from an enlarged view's edges.
  std::int32_t ax = saturate(std::int64_t{pos->x} + size->width);
  std::int32_t ay = pos->y;
  if (enlarged(old.mode)) {
    ax = saturate(std::int64_t{ax} - pd::round_to_i32((size->width / s - PILL_WIDTH_PX) * 0.5 * s));
    if (old.up) ay = saturate(std::int64_t{ay} + size->height - pd::round_to_i32(PILL_HEIGHT_PX * s));
  }
  WorkArea area = NO_MONITOR_AREA;
  if (auto monitor = app.current_monitor(kWidget); monitor && *monitor) area = (*monitor)->work_area;

  const WidgetGeometry g = widget_geometry(mode, ax, ay, s, area);
  {
    std::lock_guard lock(widget->mutex);
    widget->state = {mode, g.up};
  }
  set_geometry(app, mode, g);
  if (mode == WidgetMode::kPanel) {
    (void)app.set_focus(kWidget);
  } else {
    (void)app.set_always_on_top(kWidget, true);  // above the others, without taking the focus
  }
  (void)app.emit_to(kWidget, "widget-mode", nlohmann::json{{"mode", widget_mode_name(mode)}, {"up", g.up}});
  return g.up ? "up" : "down";
}

void place_widget(app::DesktopApp& app, const WidgetHandle& widget, const core::ConfigHandle& config) {
  if (!app.has_window(kWidget)) return;
  {
    std::lock_guard lock(widget->mutex);
    widget->state = {WidgetMode::kDot, false};
  }
  std::optional<core::WidgetPos> saved;
  {
    std::lock_guard lock(config->mutex);
    saved = config->config.widget_pos;
  }
  const double s = scale_of(app);
  std::vector<pd::Monitor> monitors;
  if (auto list = app.available_monitors()) monitors = std::move(*list);
  std::optional<pd::Monitor> current;
  if (auto m = app.current_monitor(kWidget)) current = std::move(*m);

  std::optional<core::WidgetPos> anchor;  // (x, y) physical
  WorkArea area;
  if (saved) {
    const std::int64_t x = saved->first, y = saved->second;
    for (const pd::Monitor& m : monitors) {
      const WorkArea& r = m.work_area;
      if (x >= std::int64_t{r.x} - WIDGET_POS_SLACK_PX && y >= std::int64_t{r.y} - WIDGET_POS_SLACK_PX &&
          x <= std::int64_t{r.x} + r.width + WIDGET_POS_SLACK_PX &&
          y <= std::int64_t{r.y} + r.height + WIDGET_POS_SLACK_PX) {
        anchor = *saved;
        area = m.work_area;
        break;
      }
    }
  }
  if (!anchor) {
    const pd::Monitor* m = current ? &*current : monitors.empty() ? nullptr : &monitors.front();
    if (m != nullptr) {
      area = m->work_area;
      const double ms = m->scale_factor;
      anchor.emplace(saturate(std::int64_t{area.x} + area.width - pd::round_to_i32(WIDGET_ANCHOR_INSET.x * ms)),
                     saturate(std::int64_t{area.y} + area.height - pd::round_to_i32(WIDGET_ANCHOR_INSET.y * ms)));
    }
  }
  if (anchor) {
    set_geometry(app, WidgetMode::kDot, widget_geometry(WidgetMode::kDot, anchor->first, anchor->second, s, area));
  }
  (void)app.show(kWidget);
}

void surface_widget(app::DesktopApp& app, const WidgetHandle& widget, const core::ConfigHandle& config) {
  place_widget(app, widget, config);
  (void)apply_widget_mode(app, widget, WidgetMode::kPanel);
}

void show_main_window(app::DesktopApp& app) {
  if (!app.has_window(kMain)) {
    // Two calls at once may both get here; the second build is refused and logged.
    if (Status built = app.create_window(app::main_window_settings()); !built) {
      core::agent_log("main window: " + built.error_text());
      return;
    }
  }
  (void)app.show(kMain);
  (void)app.unminimize(kMain);
  (void)app.set_focus(kMain);
}

}  // namespace kestrum::shell
