// The desktop backend on GTK 3 and WebKit2GTK 4.1, forced onto X11. Every toolkit type stays in
// this file. Pages come from the custom scheme "kestrum" (origin kestrum://localhost), answered
// by the application layer's asset hook; the bridge is a script message handler with replies.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/desktop/backend.h"
#include "platform/fs.h"
#include "platform/linux/desktop/x11_connection.h"

namespace kestrum::platform::desktop {
namespace {

// Nothing thrown may cross into the toolkit's C frames: on the UI thread an escaping panic ends
// the process through the terminate handler, as a panic of the main thread does.
template <class F>
auto guarded(F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    std::terminate();
  }
}

std::string origin_of(const char* uri) {
  if (uri == nullptr) return "null";
  std::string u(uri);
  std::size_t scheme_end = u.find("://");
  if (scheme_end == std::string::npos) return "null";
  std::size_t host_end = u.find_first_of("/?#", scheme_end + 3);
  return u.substr(0, host_end);
}

bool is_own_uri(const std::string& uri) {
  std::string origin(kAppOrigin);
  return uri == origin || uri.starts_with(origin + "/");
}

// The last button press the window's page received, while the button is held: a window-manager
// move starts from it.
struct Press {
  bool valid = false;
  guint button = 0;
  gint x_root = 0, y_root = 0;
  guint32 time = 0;
};

class GtkBackend;

struct Win {
  GtkBackend* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool resizable = true;
  bool transparent = false;
  // What the window draws (logical pixels); empty: the whole window.
  std::vector<Rect> shape;
  PhysicalPosition last_position;
  PhysicalSize last_size;
  bool have_geometry = false;
  // The outer size minus the inner size (a frame's borders and title), physical, as last seen.
  PhysicalSize frame_extra;
  // The geometry the program asked for that the window system has not shown yet. X11 moves and
  // resizes a window asynchronously: GTK holds a resize back while a configure event it received
  // waits for its layout, and a window manager applies a request when it gets to it. So the
  // toolkit's answer right after a change can be the old geometry, or the new position with the
  // old size. Reads answer what was asked for instead, as a synchronous window system would,
  // until a configure event shows the window there. While the window is hidden, `position` is
  // where it will appear (where it was hidden, or where it was moved since) and does not lapse;
  // once shown, an expectation not met within kGeometrySettle is dropped (a window manager that
  // put the window elsewhere has had its say by then) and the window system's answer holds.
  struct Expected {
    std::optional<PhysicalPosition> position;
    std::optional<PhysicalSize> size;  // outer
    gint64 since = 0;                  // monotonic microseconds of the last request while shown
  } expected;
  Press press;
};

// How long a shown window's asked-for geometry is answered without the window system showing it.
constexpr gint64 kGeometrySettle = 2 * G_USEC_PER_SEC;

// The indicator's secondary activation (a middle click on the icon) goes to a menu entry, its
// target, and only while that entry is shown and enabled; it activates the entry the widget way
// (gtk_widget_activate), whereas a tray host's click on an entry emits the entry's "activate". This
// kind of menu entry gives the widget way a signal of its own, "secondary-activate", so one shown
// entry carries both: a click on it runs the entry, a middle click on the icon runs the hook.
struct TrayTargetItem {
  GtkMenuItem parent;
};
struct TrayTargetItemClass {
  GtkMenuItemClass parent_class;
};

GType tray_target_item_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_MENU_ITEM, "KestrumTrayTargetItem", sizeof(TrayTargetItemClass),
      +[](gpointer klass, gpointer) {
        GTK_WIDGET_CLASS(klass)->activate_signal =
            g_signal_new("secondary-activate", G_TYPE_FROM_CLASS(klass),
                         static_cast<GSignalFlags>(G_SIGNAL_RUN_FIRST | G_SIGNAL_ACTION), 0, nullptr, nullptr,
                         nullptr, G_TYPE_NONE, 0);
      },
      sizeof(TrayTargetItem), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

struct Indicator {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*> items;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(const BackendOptions& options) : options_(options), ui_thread_(std::this_thread::get_id()) {
    // The web views keep their storage and cache under the program's name in the user's data and
    // cache folders: private to the user, made so before the engine makes them (or as it left them).
    for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
      const std::filesystem::path dir = std::filesystem::path(base) / g_get_prgname();
      (void)create_private_dirs(dir);
      (void)make_dir_private(dir);
    }
    context_ = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), &GtkBackend::on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, std::string(kAppScheme).c_str());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
    g_unix_signal_add(SIGTERM, &GtkBackend::on_signal_term, this);
    g_unix_signal_add(SIGINT, &GtkBackend::on_signal_int, this);
    g_unix_signal_add(SIGHUP, &GtkBackend::on_signal_hup, this);
    // The toolkit's own handler of a lost X connection ends the process at once, without the exit
    // handling; this one runs it first. Set after the toolkit opened the display, replacing its.
    display_backend().store(this);
    on_x_connection_loss(&GtkBackend::on_display_lost);
    // A compositing manager that starts or stops changes how transparent windows can be shown.
    screen_ = gdk_screen_get_default();
    composited_changed_ =
        g_signal_connect(screen_, "composited-changed", G_CALLBACK(&GtkBackend::on_composited_changed), this);
  }

  ~GtkBackend() override {
    if (composited_changed_ != 0) g_signal_handler_disconnect(screen_, composited_changed_);
    if (tray_host_watch_ != 0) g_bus_unwatch_name(tray_host_watch_);
    if (icon_ != nullptr) g_object_unref(icon_);
  }

  void set_hooks(BackendHooks hooks) override { hooks_ = std::move(hooks); }

  int run(std::function<void()> on_ready) override {
    ready_ = std::move(on_ready);
    g_idle_add(
        +[](gpointer self) -> gboolean {
          auto* b = static_cast<GtkBackend*>(self);
          guarded([&] {
            if (b->ready_) b->ready_();
          });
          return G_SOURCE_REMOVE;
        },
        this);
    if (!quit_requested_) gtk_main();
    ended_.store(true);
    return quit_code_;
  }

  void quit(int code) override {
    if (quit_requested_) return;
    quit_requested_ = true;
    quit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  bool post(std::function<void()> task) override {
    if (ended_.load()) return false;
    auto* heap = new std::function<void()>(std::move(task));
    // Below layout and drawing: a stream of posted calls never starves a window's resize.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer p) -> gboolean {
          guarded([&] { (*static_cast<std::function<void()>*>(p))(); });
          return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    return true;
  }

  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

  // ---- windows ----

  Status set_default_icon(const RgbaImage& icon) override {
    if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != std::size_t{icon.width} * icon.height * 4) {
      return make_error("window icon pixels do not match its size");
    }
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    if (icon_ != nullptr) g_object_unref(icon_);
    icon_ = pix;
    gtk_window_set_default_icon(icon_);
    for (auto& [label, w] : windows_) gtk_window_set_icon(GTK_WINDOW(w->window), icon_);
    return {};
  }

  Status create_window(const WindowSettings& s, const std::string& init_script) override {
    if (windows_.contains(s.label)) return make_error("a window labelled " + s.label + " already exists");
    auto w = std::make_unique<Win>();
    w->owner = this;
    w->label = s.label;
    w->resizable = s.resizable;
    w->transparent = s.transparent;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-with-reply-received::kestrum", G_CALLBACK(&GtkBackend::on_script_message),
                     w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kestrum", nullptr);

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                           "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), w.get());
    g_signal_connect(w->view, "create", G_CALLBACK(&GtkBackend::on_create_view), w.get());
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(&GtkBackend::on_button_press), w.get());
    g_signal_connect(w->view, "button-release-event", G_CALLBACK(&GtkBackend::on_button_release), w.get());

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, s.title.c_str());
    gtk_window_set_decorated(gw, s.decorations ? TRUE : FALSE);
    // A fixed-size window stays resizable for GTK and gets equal minimum and maximum sizes
    // instead (apply_size): GTK sizes a non-resizable window by its content's natural size, which
    // for a web view is the page's size, so the page could keep the window from shrinking.
    gtk_window_set_resizable(gw, TRUE);
    gtk_window_set_keep_above(gw, s.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(gw, s.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_accept_focus(gw, s.focus ? TRUE : FALSE);
    if (icon_ != nullptr) gtk_window_set_icon(gw, icon_);
    if (s.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    // A transparent window draws on an RGBA visual. Where the screen is not composited that
    // visual's clear background shows black: such a window is cut to its shape (apply_shape).
    if (s.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(w->window);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, rgba);
      gtk_widget_set_app_paintable(w->window, TRUE);
      GdkRGBA clear = {0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
      apply_compositing(*w);
    }
    // Without decorations there is no frame and so no frame shadow; the shadow setting needs no
    // further work on X11.
    apply_size(*w, {s.width, s.height});
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), w.get());
    g_signal_connect(w->window, "configure-event", G_CALLBACK(&GtkBackend::on_configure), w.get());
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_focus_in), w.get());
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(&GtkBackend::on_focus_out), w.get());
    // The X window exists from now on, mapped only when shown.
    gtk_widget_realize(w->window);
    std::string uri = std::string(kAppOrigin) + "/" + s.url;
    webkit_web_view_load_uri(w->view, uri.c_str());
    Win* raw = w.get();
    windows_.emplace(s.label, std::move(w));
    if (s.visible) gtk_widget_show(raw->window);
    return {};
  }

  Status destroy_window(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    gtk_widget_destroy((*w)->window);  // "destroy" removes it from the registry
    return {};
  }

  Status show(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    Win& win = **w;
    if (gtk_widget_get_mapped(win.window)) {
      gtk_widget_show(win.window);
      return {};
    }
    // Where and how large it will appear, until the window system shows it there.
    auto at = outer_position(label);
    auto size = outer_size(label);
    gtk_widget_show(win.window);
    if (at) win.expected.position = *at;
    if (size) win.expected.size = PhysicalSize{size->width + win.frame_extra.width, size->height + win.frame_extra.height};
    win.expected.since = g_get_monotonic_time();
    return {};
  }

  Status hide(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    if (gtk_widget_get_mapped((*w)->window)) {
      auto at = outer_position(label);
      (*w)->expected = {};
      if (at) (*w)->expected.position = *at;  // where it reappears
    }
    gtk_widget_hide((*w)->window);
    return {};
  }

  Status unminimize(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    gtk_window_deiconify(GTK_WINDOW((*w)->window));
    return {};
  }

  Status set_focus(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    // Presenting would map a hidden window: focus never shows one.
    if (!gtk_widget_get_visible((*w)->window)) return {};
    gtk_window_present_with_time(GTK_WINDOW((*w)->window), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET((*w)->view));
    return {};
  }

  Result<bool> is_visible(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    return gtk_widget_get_visible((*w)->window) == TRUE;
  }

  Result<PhysicalPosition> outer_position(const std::string& label) override {
    auto native = find_native(label);
    if (!native) return native.error();
    auto [w, gdk, scale] = *native;
    if (!gtk_widget_get_mapped(w->window)) {
      // Not on screen: where it will appear, including a move made while it was hidden.
      if (w->expected.position) return *w->expected.position;
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
      return PhysicalPosition{x * scale, y * scale};
    }
    if (expecting(*w) && w->expected.position) return *w->expected.position;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalPosition{frame.x * scale, frame.y * scale};
  }

  Result<PhysicalSize> outer_size(const std::string& label) override {
    auto native = find_native(label);
    if (!native) return native.error();
    auto [w, gdk, scale] = *native;
    if (!gtk_widget_get_mapped(w->window)) {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
      return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    }
    if (expecting(*w) && w->expected.size) return *w->expected.size;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return PhysicalSize{static_cast<std::uint32_t>(frame.width * scale), static_cast<std::uint32_t>(frame.height * scale)};
  }

  Result<PhysicalSize> inner_size(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW((*w)->window), &width, &height);
    int scale = gtk_widget_get_scale_factor((*w)->window);
    return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  }

  Status set_position(const std::string& label, PhysicalPosition p) override {
    auto w = find(label);
    if (!w) return w.error();
    int scale = gtk_widget_get_scale_factor((*w)->window);
    gtk_window_move(GTK_WINDOW((*w)->window), p.x / scale, p.y / scale);
    (*w)->expected.position = PhysicalPosition{p.x / scale * scale, p.y / scale * scale};
    if (gtk_widget_get_mapped((*w)->window)) (*w)->expected.since = g_get_monotonic_time();
    return {};
  }

  Status set_size(const std::string& label, LogicalSize size) override {
    auto w = find(label);
    if (!w) return w.error();
    Win& win = **w;
    apply_size(win, size);
    // A hidden window answers the size GTK keeps for it; a shown one the size asked for until
    // the window system shows it.
    if (gtk_widget_get_mapped(win.window)) {
      const int scale = gtk_widget_get_scale_factor(win.window);
      const int width = static_cast<int>(size.width + 0.5), height = static_cast<int>(size.height + 0.5);
      win.expected.size = PhysicalSize{static_cast<std::uint32_t>(width * scale) + win.frame_extra.width,
                                       static_cast<std::uint32_t>(height * scale) + win.frame_extra.height};
      win.expected.since = g_get_monotonic_time();
    }
    return {};
  }

  Result<double> scale_factor(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    return static_cast<double>(gtk_widget_get_scale_factor((*w)->window));
  }

  Status set_always_on_top(const std::string& label, bool on) override {
    auto w = find(label);
    if (!w) return w.error();
    gtk_window_set_keep_above(GTK_WINDOW((*w)->window), on ? TRUE : FALSE);
    return {};
  }

  Status start_dragging(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    Press p = std::exchange((*w)->press, Press{});  // one move per press
    if (!p.valid) return make_error("no pointer press to drag from");
    // The user places the window from here on; the window manager's moves are its geometry.
    (*w)->expected.position.reset();
    gtk_window_begin_move_drag(GTK_WINDOW((*w)->window), static_cast<gint>(p.button), p.x_root, p.y_root, p.time);
    return {};
  }

  Result<std::string> current_url(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    const char* uri = webkit_web_view_get_uri((*w)->view);
    return std::string(uri ? uri : "");
  }

  Status set_window_shape(const std::string& label, const std::vector<Rect>& shape) override {
    auto w = find(label);
    if (!w) return w.error();
    (*w)->shape = shape;
    apply_shape(**w);
    return {};
  }

  Status evaluate_script(const std::string& label, const std::string& script) override {
    auto w = find(label);
    if (!w) return w.error();
    webkit_web_view_evaluate_javascript((*w)->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }

  // ---- monitors ----

  bool is_composited() override { return gdk_screen_is_composited(screen_) == TRUE; }

  static Monitor to_monitor(GdkMonitor* m) {
    Monitor out;
    const char* model = gdk_monitor_get_model(m);
    out.name = model ? model : "";
    int scale = gdk_monitor_get_scale_factor(m);
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    out.bounds = {g.x * scale, g.y * scale, g.width * scale, g.height * scale};
    out.work_area = {wa.x * scale, wa.y * scale, wa.width * scale, wa.height * scale};
    out.scale_factor = scale;
    return out;
  }

  Result<std::vector<Monitor>> available_monitors() override {
    GdkDisplay* d = gdk_display_get_default();
    if (d == nullptr) return make_error("no display");
    std::vector<Monitor> out;
    int n = gdk_display_get_n_monitors(d);
    for (int i = 0; i < n; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(to_monitor(m));
    }
    return out;
  }

  Result<std::optional<Monitor>> current_monitor(const std::string& label) override {
    auto w = find(label);
    if (!w) return w.error();
    GdkWindow* gdk = gtk_widget_get_window((*w)->window);
    GdkDisplay* d = gdk_display_get_default();
    if (gdk == nullptr || d == nullptr) return std::optional<Monitor>{};
    GdkMonitor* m = gdk_display_get_monitor_at_window(d, gdk);
    if (m == nullptr) return std::optional<Monitor>{};
    return std::optional<Monitor>(to_monitor(m));
  }

  // ---- tray ----

  Status tray_create(const TraySpec& spec) override {
    if (tray_.indicator) return make_error("the tray icon exists");
    if (spec.icon_size == 0 || spec.icon_rgba.size() != std::size_t{spec.icon_size} * spec.icon_size * 4) {
      return make_error("tray icon pixels do not match its size");
    }
    // The indicator takes an icon by name from a folder: the pixels go to a private file first.
    const char* runtime = g_get_user_runtime_dir();
    std::filesystem::path dir = std::filesystem::path(runtime ? runtime : g_get_tmp_dir()) / "kestrum" / "tray";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir.parent_path(), std::filesystem::perms::owner_all, ec);
    GdkPixbuf* pix = gdk_pixbuf_new_from_data(spec.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                              static_cast<int>(spec.icon_size), static_cast<int>(spec.icon_size),
                                              static_cast<int>(spec.icon_size * 4), nullptr, nullptr);
    std::string icon_name = spec.id + "-icon";
    std::string file = (dir / (icon_name + ".png")).string();
    GError* err = nullptr;
    gboolean saved = gdk_pixbuf_save(pix, file.c_str(), "png", &err, nullptr);
    g_object_unref(pix);
    if (!saved) {
      std::string text = err ? err->message : "cannot write the tray icon";
      g_clear_error(&err);
      return make_error(text);
    }
    tray_.indicator = app_indicator_new(spec.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(tray_.indicator, dir.c_str());
    app_indicator_set_icon_full(tray_.indicator, icon_name.c_str(), spec.title.c_str());
    app_indicator_set_title(tray_.indicator, spec.title.c_str());
    tray_.menu = gtk_menu_new();
    // The first entry enabled at the start carries the middle click (see TrayTargetItem).
    const TrayItem* target = nullptr;
    for (const TrayItem& item : spec.items) {
      if (target == nullptr && !item.id.empty() && item.enabled) target = &item;
    }
    for (const TrayItem& item : spec.items) append_item(item, -1, &item == target);
    gtk_widget_show_all(tray_.menu);
    app_indicator_set_menu(tray_.indicator, GTK_MENU(tray_.menu));
    if (target != nullptr) {
      GtkWidget* w = tray_.items[target->id];
      g_signal_connect(w, "secondary-activate", G_CALLBACK(&GtkBackend::on_tray_secondary), this);
      app_indicator_set_secondary_activate_target(tray_.indicator, w);
    }
    app_indicator_set_status(tray_.indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The icon is shown by a StatusNotifierWatcher on the session bus; without one (or without a
    // session bus) nothing shows it, which the application layer reports.
    tray_host_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                        &GtkBackend::on_tray_host_appeared, &GtkBackend::on_tray_host_vanished, this,
                                        nullptr);
    return {};
  }

  Status tray_set_title(const std::string& title) override {
    if (!tray_.indicator) return make_error("no tray icon");
    app_indicator_set_title(tray_.indicator, title.c_str());
    return {};
  }

  Status tray_set_item_text(const std::string& id, const std::string& text) override {
    auto it = tray_.items.find(id);
    if (it == tray_.items.end()) return make_error("no tray item " + id);
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
    return {};
  }

  Status tray_set_item_enabled(const std::string& id, bool enabled) override {
    auto it = tray_.items.find(id);
    if (it == tray_.items.end()) return make_error("no tray item " + id);
    gtk_widget_set_sensitive(it->second, enabled ? TRUE : FALSE);
    return {};
  }

  Status tray_insert_item(std::size_t index, const TrayItem& item) override {
    if (!tray_.menu) return make_error("no tray icon");
    GtkWidget* w = append_item(item, static_cast<int>(index));
    gtk_widget_show(w);
    return {};
  }

  Status open_url(const std::string& uri) override {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
      std::string text = err ? err->message : "cannot open " + uri;
      g_clear_error(&err);
      return make_error(text);
    }
    return {};
  }

 private:
  Result<Win*> find(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("no window labelled " + label);
    return it->second.get();
  }

  // A window with its native window and that window's scale factor.
  struct Native {
    Win* w;
    GdkWindow* gdk;
    int scale;
  };
  Result<Native> find_native(const std::string& label) {
    auto w = find(label);
    if (!w) return w.error();
    GdkWindow* gdk = gtk_widget_get_window((*w)->window);
    if (gdk == nullptr) return make_error("window " + label + " has no native window");
    return Native{*w, gdk, gdk_window_get_scale_factor(gdk)};
  }

  // Whether a shown window still answers asked-for geometry; drops an expectation that lapsed.
  static bool expecting(Win& w) {
    if (!w.expected.position && !w.expected.size) return false;
    if (g_get_monotonic_time() - w.expected.since > kGeometrySettle) {
      w.expected = {};
      return false;
    }
    return true;
  }

  // How the engine paints a transparent window's page. Its own painting keeps earlier content in
  // the see-through parts after the window changed size (the panel's corner round the dot), which
  // a compositor shows: on a composited screen it composites the page itself, every frame whole.
  // Without a compositor that path leaves rows unpainted (black) after the window grew, and only
  // the window's shape shows: there the engine paints the page itself.
  void apply_compositing(Win& w) {
    if (!w.transparent) return;
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    const WebKitHardwareAccelerationPolicy policy =
        is_composited() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy) {
      webkit_settings_set_hardware_acceleration_policy(settings, policy);
    }
  }

  // The window's input region is its shape; its visible region too when its transparent parts
  // cannot be shown (X's Shape extension, through GDK). The regions hold for every later size.
  void apply_shape(Win& w) {
    cairo_region_t* region = nullptr;
    if (!w.shape.empty()) {
      region = cairo_region_create();
      for (const Rect& r : w.shape) {
        const cairo_rectangle_int_t piece{r.x, r.y, r.width, r.height};
        cairo_region_union_rectangle(region, &piece);
      }
    }
    const bool see_through = w.transparent && is_composited();
    gtk_widget_input_shape_combine_region(w.window, region);
    gtk_widget_shape_combine_region(w.window, see_through ? nullptr : region);
    if (region != nullptr) cairo_region_destroy(region);
  }

  static void apply_size(Win& w, LogicalSize size) {
    int width = static_cast<int>(size.width + 0.5), height = static_cast<int>(size.height + 0.5);
    if (!w.window) return;
    if (!w.resizable) {
      GdkGeometry hints{};
      hints.min_width = hints.max_width = width;
      hints.min_height = hints.max_height = height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints,
                                    static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    if (!gtk_widget_get_realized(w.window)) gtk_window_set_default_size(GTK_WINDOW(w.window), width, height);
    gtk_window_resize(GTK_WINDOW(w.window), width, height);
    // A shown window asks for its new size now rather than at the next layout, so a geometry read
    // right after this call (the widget's next mode change) sees it.
    if (gtk_widget_get_mapped(w.window)) gtk_container_check_resize(GTK_CONTAINER(w.window));
  }

  GtkWidget* append_item(const TrayItem& item, int index, bool secondary_target = false) {
    GtkWidget* w = item.id.empty()      ? gtk_separator_menu_item_new()
                   : secondary_target ? GTK_WIDGET(g_object_new(tray_target_item_type(), "label", item.text.c_str(), nullptr))
                                      : gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(w, item.enabled ? TRUE : FALSE);
    if (!item.id.empty()) {
      auto* id = new std::string(item.id);
      g_signal_connect_data(w, "activate", G_CALLBACK(&GtkBackend::on_tray_item), id,
                            +[](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
      g_object_set_data(G_OBJECT(w), "kestrum-backend", this);
      tray_.items[item.id] = w;
    }
    if (index < 0) {
      gtk_menu_shell_append(GTK_MENU_SHELL(tray_.menu), w);
    } else {
      gtk_menu_shell_insert(GTK_MENU_SHELL(tray_.menu), w, index);
    }
    return w;
  }

  void fire(Win& w, const WindowEvent& e, bool* keep = nullptr) {
    bool k = false;
    if (hooks_.on_window_event) k = hooks_.on_window_event(w.label, e);
    if (keep) *keep = k;
  }

  // ---- toolkit callbacks ----

  static void on_tray_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self_ptr) {
    report_tray_host(static_cast<GtkBackend*>(self_ptr), true);
  }
  static void on_tray_host_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    report_tray_host(static_cast<GtkBackend*>(self_ptr), false);
  }
  static void report_tray_host(GtkBackend* self, bool present) {
    guarded([&] {
      if (self->hooks_.on_tray_host) self->hooks_.on_tray_host(present);
    });
  }

  static void on_composited_changed(GdkScreen*, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    guarded([&] {
      for (auto& [label, w] : self->windows_) {
        self->apply_compositing(*w);
        if (!w->shape.empty()) self->apply_shape(*w);
      }
      if (self->hooks_.on_compositing) self->hooks_.on_compositing(self->is_composited());
    });
  }

  static void on_tray_item(GtkMenuItem* item, gpointer id) {
    auto* self = static_cast<GtkBackend*>(g_object_get_data(G_OBJECT(item), "kestrum-backend"));
    guarded([&] {
      if (self && self->hooks_.on_tray_item) self->hooks_.on_tray_item(*static_cast<std::string*>(id));
    });
  }

  // The target entry activated the widget way: by the indicator for a middle click on the icon,
  // or by GTK for a click in the menu where it pops up here (the indicator's fallback icon without
  // a tray host), which stays the entry's own.
  static void on_tray_secondary(GtkWidget* item, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    guarded([&] {
      bool in_menu = false;
      if (GdkEvent* event = gtk_get_current_event()) {
        GtkWidget* from = gtk_get_event_widget(event);
        in_menu = from != nullptr && gtk_widget_get_toplevel(from) == gtk_widget_get_toplevel(self->tray_.menu);
        gdk_event_free(event);
      }
      if (in_menu) {
        g_signal_emit_by_name(item, "activate");
      } else if (self->hooks_.on_tray_activate) {
        self->hooks_.on_tray_activate();
      }
    });
  }

  static std::atomic<GtkBackend*>& display_backend() {
    static std::atomic<GtkBackend*> backend{nullptr};
    return backend;
  }

  // The connection to the X server broke (on the thread of the failed call). The toolkit's state is
  // unusable from here on: the exit handling runs without it, and the process ends after it.
  static void on_display_lost() {
    GtkBackend* self = display_backend().load();
    if (self == nullptr) return;
    self->ended_.store(true);
    if (self->hooks_.on_display_lost) guarded([&] { self->hooks_.on_display_lost(); });
  }

  static gboolean on_signal(GtkBackend* self, std::string_view name) {
    guarded([&] {
      if (self->hooks_.on_stop_signal) {
        self->hooks_.on_stop_signal(name);
      } else {
        self->quit(0);
      }
    });
    return G_SOURCE_CONTINUE;
  }
  static gboolean on_signal_term(gpointer self) { return on_signal(static_cast<GtkBackend*>(self), "SIGTERM"); }
  static gboolean on_signal_int(gpointer self) { return on_signal(static_cast<GtkBackend*>(self), "SIGINT"); }
  static gboolean on_signal_hup(gpointer self) { return on_signal(static_cast<GtkBackend*>(self), "SIGHUP"); }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    guarded([&] {
      const char* uri = webkit_uri_scheme_request_get_uri(request);
      if (uri == nullptr || !is_own_uri(uri) || !self->hooks_.serve_asset) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an address of this application");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
      }
      const char* path = webkit_uri_scheme_request_get_path(request);
      AssetResponse r = self->hooks_.serve_asset(path ? path : "/");
      GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
      WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
      g_object_unref(stream);
      webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
      webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
      webkit_uri_scheme_response_set_http_headers(resp, headers);
      webkit_uri_scheme_request_finish_with_response(request, resp);
      g_object_unref(resp);
    });
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    return guarded([&]() -> gboolean {
      GtkBackend* self = w->owner;
      JSCContext* jsc = jsc_value_get_context(value);
      std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                     &webkit_script_message_reply_unref);
      std::shared_ptr<JSCContext> ctx(JSC_CONTEXT(g_object_ref(jsc)), [](JSCContext* c) { g_object_unref(c); });
      PageReply answer = [held, ctx](std::string text) {
        JSCValue* v = jsc_value_new_string(ctx.get(), text.c_str());
        webkit_script_message_reply_return_value(held.get(), v);
        g_object_unref(v);
      };
      std::string text;
      if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
      }
      PageMessage m{w->label, origin_of(webkit_web_view_get_uri(w->view)), std::move(text)};
      if (self->hooks_.on_page_message) {
        self->hooks_.on_page_message(std::move(m), std::move(answer));
      } else {
        answer(R"({"err":"no command handler"})");
      }
      return TRUE;
    });
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    return guarded([&]() -> gboolean {
      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: the default handling
      }
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string uri = raw ? raw : "";
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      NavigationKind kind = NavigationKind::kOther;
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        kind = NavigationKind::kNewWindow;
      } else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        kind = NavigationKind::kLinkClicked;
      }
      if (!webkit_navigation_action_is_user_gesture(action)) kind = NavigationKind::kOther;
      if (w->owner->hooks_.on_outside_navigation) w->owner->hooks_.on_outside_navigation(w->label, uri, kind);
      return TRUE;
    });
  }

  static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    if (e->type == GDK_BUTTON_PRESS) {
      w->press = Press{true, e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time};
    }
    return FALSE;
  }

  // A released button starts no move: a drag asked for after it would follow the pointer with no
  // button held.
  static gboolean on_button_release(GtkWidget*, GdkEventButton* e, gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    if (w->press.valid && w->press.button == e->button) w->press = Press{};
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    return guarded([&]() -> gboolean {
      bool keep = false;
      w->owner->fire(*w, WindowEvent{WindowEventKind::kCloseRequested, {}, {}, false}, &keep);
      return keep ? TRUE : FALSE;
    });
  }

  static void on_destroy(GtkWidget*, gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    guarded([&] {
      GtkBackend* self = w->owner;
      std::string label = w->label;
      auto node = self->windows_.extract(label);  // keeps `w` alive until the hook returned
      self->fire(*w, WindowEvent{WindowEventKind::kDestroyed, {}, {}, false});
    });
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    guarded([&] {
      int scale = gtk_widget_get_scale_factor(widget);
      GdkRectangle frame{e->x, e->y, e->width, e->height};
      if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(gdk, &frame);
      PhysicalPosition pos{frame.x * scale, frame.y * scale};
      PhysicalSize size{static_cast<std::uint32_t>(frame.width * scale), static_cast<std::uint32_t>(frame.height * scale)};
      // The frame around the inside, both as the server has them now (the event may be older).
      int inner_width = 0, inner_height = 0;
      if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        gdk_window_get_geometry(gdk, nullptr, nullptr, &inner_width, &inner_height);
      }
      if (inner_width > 0 && frame.width >= inner_width && frame.height >= inner_height) {
        w->frame_extra = {static_cast<std::uint32_t>((frame.width - inner_width) * scale),
                          static_cast<std::uint32_t>((frame.height - inner_height) * scale)};
      }
      // The window system shows what was asked for: its own answer holds again.
      if (gtk_widget_get_mapped(widget)) {
        if (w->expected.position == pos) w->expected.position.reset();
        if (w->expected.size == size) w->expected.size.reset();
        (void)expecting(*w);
      }
      bool first = !w->have_geometry;
      w->have_geometry = true;
      if (first || !(pos == w->last_position)) {
        w->last_position = pos;
        w->owner->fire(*w, WindowEvent{WindowEventKind::kMoved, pos, size, false});
      }
      if (first || !(size == w->last_size)) {
        w->last_size = size;
        w->owner->fire(*w, WindowEvent{WindowEventKind::kResized, pos, size, false});
      }
    });
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    guarded([&] { w->owner->fire(*w, WindowEvent{WindowEventKind::kFocusChanged, {}, {}, true}); });
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer win_ptr) {
    auto* w = static_cast<Win*>(win_ptr);
    guarded([&] { w->owner->fire(*w, WindowEvent{WindowEventKind::kFocusChanged, {}, {}, false}); });
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->options_.application_id.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_create_view), self);
  }

  // A WebDriver session starts on the widget's page (else the main window's); the other window
  // is reachable through the session's window handles.
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self_ptr) {
    auto* self = static_cast<GtkBackend*>(self_ptr);
    // A session can start before the ready moment made the windows: let the loop get there.
    gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (self->windows_.empty() && !self->quit_requested_ && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    for (const char* label : {"mini", "main"}) {
      auto it = self->windows_.find(label);
      if (it != self->windows_.end()) return it->second->view;
    }
    return self->windows_.empty() ? nullptr : self->windows_.begin()->second->view;
  }

  BackendOptions options_;
  BackendHooks hooks_;
  std::thread::id ui_thread_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Win>> windows_;
  Indicator tray_;
  GdkPixbuf* icon_ = nullptr;  // every window's icon
  guint tray_host_watch_ = 0;
  GdkScreen* screen_ = nullptr;
  gulong composited_changed_ = 0;
  std::function<void()> ready_;
  bool quit_requested_ = false;
  int quit_code_ = 0;
  std::atomic<bool> ended_{false};
};

}  // namespace

Result<std::unique_ptr<Backend>> open_display_backend(const BackendOptions& options) {
  gdk_set_allowed_backends("x11");
  g_set_prgname(options.application_id.empty() ? "kestrum" : options.application_id.c_str());
  gdk_set_program_class(options.application_id.empty() ? "Kestrum" : options.application_id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return make_error(std::string("cannot open the X11 display") +
                      (display && *display ? std::string(" ") + display : std::string(" (DISPLAY is not set)")));
  }
  return std::unique_ptr<Backend>(new GtkBackend(options));
}

}  // namespace kestrum::platform::desktop
