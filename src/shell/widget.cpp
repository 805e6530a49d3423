#include "shell/widget.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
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

// Position first (physical), then size (logical); failures are ignored.
void set_geometry(app::DesktopApp& app, const WidgetGeometry& g) {
  (void)app.set_position(kWidget, {g.x, g.y});
  (void)app.set_size(kWidget, {g.width, g.height});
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
  set_geometry(app, g);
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
  if (anchor) set_geometry(app, widget_geometry(WidgetMode::kDot, anchor->first, anchor->second, s, area));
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
