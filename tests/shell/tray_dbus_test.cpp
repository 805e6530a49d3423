// The real program's tray as a tray host sees it: on a private session bus (the test re-runs
// itself under dbus-run-session) and a private X server, the test plays the desktop's
// StatusNotifierWatcher. The agent starts without one (a log line, and it keeps running), registers
// its indicator once the watcher appears, and its menu is read and clicked over com.canonical.dbusmenu:
// "pause" relabels itself, "quit" ends the program through the exit handling. A middle click on the
// icon (the item's SecondaryActivate) opens the widget's panel.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/xvfb.h"

namespace kestrum::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPrivateBusMark = "KESTRUM_TRAY_TEST_PRIVATE_BUS";
const std::string kDash = "\xE2\x80\x94";

using test::wait_for;

constexpr const char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// One registered item: the bus name and object path of its org.kde.StatusNotifierItem.
struct Item {
  std::string bus_name;
  std::string path;
};

// A StatusNotifierWatcher with a host: owns org.kde.StatusNotifierWatcher on the session bus,
// accepts item registrations and reports a registered host. Runs its own GLib loop on a thread.
class Watcher {
 public:
  Watcher() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      GError* err = nullptr;
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
      if (bus_ != nullptr) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&Watcher::on_call, &Watcher::on_get_property, nullptr, {}};
        g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                          nullptr);
        g_dbus_node_info_unref(node);
        owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              &Watcher::on_acquired, nullptr, this, nullptr);
      } else {
        g_clear_error(&err);
      }
      g_main_loop_run(loop_);
      if (owner_ != 0) g_bus_unown_name(owner_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~Watcher() {
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_ != nullptr) g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return acquired_;
  }
  std::optional<Item> item() {
    std::lock_guard lock(mutex_);
    return items_.empty() ? std::nullopt : std::optional<Item>(items_.back());
  }

 private:
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    std::lock_guard lock(w->mutex_);
    w->acquired_ = true;
  }
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* w = static_cast<Watcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::string s(service);
      // An item names its object path (its bus name is the sender) or its bus name.
      Item item = s.starts_with("/") ? Item{sender, s} : Item{s, "/StatusNotifierItem"};
      std::lock_guard lock(w->mutex_);
      w->items_.push_back(item);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer) {
    const std::string n(name);
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint owner_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  bool acquired_ = false;
  std::vector<Item> items_;
};

// One entry of the menu as the host reads it.
struct MenuEntry {
  std::int32_t id = 0;
  std::string label;  // "-" for a separator
  bool enabled = true;
  bool operator==(const MenuEntry&) const = default;
};

// The test's side of the bus: reads the item's properties and its menu, and clicks.
class Host {
 public:
  Host() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }
  ~Host() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  bool connected() const { return bus_ != nullptr; }

  std::optional<std::string> property(const Item& item, const char* name) {
    GVariant* reply = call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return std::nullopt;
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    std::string value = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                            ? g_variant_get_string(inner, nullptr)
                            : "";
    g_variant_unref(inner);
    g_variant_unref(reply);
    return value;
  }

  // The top level of the menu at `menu_path`, in order.
  std::vector<MenuEntry> layout(const Item& item, const std::string& menu_path) {
    std::vector<MenuEntry> entries;
    const gchar* none[] = {nullptr};
    GVariant* reply = call(item.bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, 1, none));
    if (reply == nullptr) return entries;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry e;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
      const gchar* text = nullptr;
      if (g_variant_lookup(props, "label", "&s", &text)) e.label = text;
      if (g_variant_lookup(props, "type", "&s", &text) && std::string(text) == "separator") e.label = "-";
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
      gboolean visible = TRUE;
      (void)g_variant_lookup(props, "visible", "b", &visible);
      if (visible) entries.push_back(e);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }

  // What a tray host sends for a middle click on the icon.
  bool secondary_activate(const Item& item) {
    GVariant* reply =
        call(item.bus_name, item.path, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  bool click(const Item& item, const std::string& menu_path, std::int32_t id) {
    GVariant* reply = call(item.bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  GVariant* call(const std::string& name, const std::string& path, const char* iface, const char* method,
                 GVariant* params) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), iface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (reply == nullptr) {
      last_error_ = err ? err->message : "no reply";
      g_clear_error(&err);
    }
    return reply;
  }

  GDBusConnection* bus_ = nullptr;
  std::string last_error_;
};

std::optional<std::int32_t> id_of(const std::vector<MenuEntry>& menu, const std::string& label) {
  for (const MenuEntry& e : menu) {
    if (e.label == label) return e.id;
  }
  return std::nullopt;
}

// The size of the one visible window titled `title`, {-1, -1} while there is none.
std::pair<int, int> window_size(const test::Xvfb& x, const std::string& title) {
  const auto ids = test::split_lines(x.run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}).out);
  if (ids.size() != 1) return {-1, -1};
  const std::string info = x.run("xwininfo", {"-id", ids[0]}).out;
  std::smatch w, h;
  if (!std::regex_search(info, w, std::regex(R"(Width: (\d+))")) ||
      !std::regex_search(info, h, std::regex(R"(Height: (\d+))"))) {
    return {-1, -1};
  }
  return {std::stoi(w[1].str()), std::stoi(h[1].str())};
}

TEST(TrayOverDbus, TheRealProgramsMenuReadsAndClicksAndQuitEndsItWithZero) {
  if (std::getenv(kPrivateBusMark) == nullptr) GTEST_SKIP() << "needs dbus-run-session";
  const auto x = test::Xvfb::start();
  if (!x) GTEST_SKIP() << test::Xvfb::kNotInstalled;
  Host host;
  ASSERT_TRUE(host.connected());

  test::TempHome home;
  const std::filesystem::path data = home.data_dir();
  const std::filesystem::path runtime = home.path() / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  home.write(".config/kestrum/config.json",
             R"({"server_url":"https://app.kestrum.example","device_token":"tok","tracking":true,)"
             R"("screenshots":false,"ocr":false,"listener_key":"klk_tray","autostart":false,"privacy_v2":true})");
  const test::EnvChanges env = {{"DISPLAY", x->display()},
                                {"XDG_RUNTIME_DIR", runtime.string()},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"NO_AT_BRIDGE", "1"},
                                {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};

  // No tray host yet: the agent says so and keeps running.
  test::RunningProgram agent(KESTRUM_AGENT_PATH, {}, env);
  const std::string no_host =
      "tray: no tray host on the session bus (no org.kde.StatusNotifierWatcher); the tray icon cannot be shown, the "
      "agent keeps running";
  ASSERT_TRUE(wait_for([&] { return test::log_messages(home).find(no_host) != std::string::npos; }, 30s))
      << agent.err_so_far();

  // The host comes: the indicator registers with it.
  Watcher watcher;
  ASSERT_TRUE(wait_for([&] { return watcher.owned(); }, 5s));
  ASSERT_TRUE(wait_for([&] { return watcher.item().has_value(); }, 20s)) << agent.err_so_far();
  const Item item = *watcher.item();
  EXPECT_TRUE(wait_for(
      [&] {
        return test::log_messages(home).find("tray: a tray host appeared on the session bus; the tray icon is shown") !=
               std::string::npos;
      },
      10s));

  // The tooltip text is the indicator's title; the refresher's first pass has replaced the
  // starting one.
  EXPECT_TRUE(wait_for([&] { return host.property(item, "Title") == "Kestrum " + kDash + " tracking"; }, 10s))
      << host.property(item, "Title").value_or("<none>");
  EXPECT_EQ(host.property(item, "Id"), "kestrum");
  const std::optional<std::string> menu_path = host.property(item, "Menu");
  ASSERT_TRUE(menu_path && !menu_path->empty());

  std::vector<MenuEntry> menu = host.layout(item, *menu_path);
  // What a tray host shows, for the test's output.
  std::cout << "tray title: " << host.property(item, "Title").value_or("") << "\n";
  for (const MenuEntry& e : menu) std::cout << "  [" << e.id << "] " << e.label << (e.enabled ? "" : " (disabled)") << "\n";
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  for (const MenuEntry& e : menu) {
    labels.push_back(e.label);
    enabled.push_back(e.enabled);
  }
  ASSERT_EQ(labels.size(), 8u);
  EXPECT_TRUE(labels[0].starts_with("Today: ")) << labels[0];
  labels[0] = "Today: …";
  EXPECT_EQ(labels, (std::vector<std::string>{"Today: …", "-", "Open Kestrum", "Open my dashboard",
                                              "Hide floating widget", "Pause tracking", "Kestrum 0.3.11",
                                              "Quit Kestrum"}));
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true, true, true, false, true}));

  // A middle click on the icon surfaces the widget: from the dot of a paired start to the panel,
  // which opens upward on the 1600 x 900 screen.
  std::pair<int, int> size;
  EXPECT_TRUE(wait_for([&] { return (size = window_size(*x, "Kestrum widget")) == std::pair{64, 64}; }, 10s))
      << size.first << " x " << size.second;
  ASSERT_TRUE(host.secondary_activate(item));
  EXPECT_TRUE(wait_for([&] { return (size = window_size(*x, "Kestrum widget")) == std::pair{547, 860}; }, 10s))
      << size.first << " x " << size.second;

  // "pause": tracking stops and the item relabels itself.
  ASSERT_TRUE(host.click(item, *menu_path, *id_of(menu, "Pause tracking")));
  EXPECT_TRUE(wait_for([&] { return id_of(host.layout(item, *menu_path), "Resume tracking").has_value(); }, 10s));

  // "quit": the loop ends with 0 and the exit handling saves config.json (removed here first, so
  // the file afterwards is the exit's).
  std::filesystem::remove(data / "config.json");
  ASSERT_TRUE(host.click(item, *menu_path, *id_of(menu, "Quit Kestrum")));
  test::ProgramResult end = agent.wait(30s);
  EXPECT_EQ(end.exit_code, 0) << end.err;
  Result<core::Config> saved = core::parse_config(test::read_file(data / "config.json"));
  ASSERT_TRUE(saved) << saved.error_text();
  EXPECT_EQ(saved->device_token, "tok");
  EXPECT_FALSE(saved->tracking);
  ASSERT_TRUE(saved->pause);
  EXPECT_EQ(saved->pause->reason, "manual");
}

}  // namespace
}  // namespace kestrum::shell

// The tests run on a private session bus: the program re-runs itself under dbus-run-session
// (marked through the environment), so neither the desktop's own tray host nor its bus is touched.
int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]).starts_with("--gtest_list_tests");
  if (!listing && std::getenv(kestrum::shell::kPrivateBusMark) == nullptr) {
    auto runner = kestrum::test::find_on_path("dbus-run-session");
    if (runner) {
      std::error_code ec;
      const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
      std::vector<std::string> args = {runner->string(), "--", "/usr/bin/env",
                                       std::string(kestrum::shell::kPrivateBusMark) + "=1", self.empty() ? argv[0] : self};
      for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
      std::vector<char*> raw;
      for (std::string& a : args) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
