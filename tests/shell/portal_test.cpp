// A packaged build's start with the session against a Background portal of the test's own on a
// private session bus (dbus-daemon): the request it sends, and the one log line of a refusal.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/panic.h"
#include "shell/autostart.h"
#include "support/subprocess.h"
#include "support/temp_home.h"

namespace kestrum::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBackgroundXml =
    "<node><interface name='org.freedesktop.portal.Background'>"
    "<method name='RequestBackground'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method></interface></node>";

// The portal's side: owns org.freedesktop.portal.Desktop on the bus at `address`, records each
// RequestBackground and answers it with `response` and, for response 0, the autostart it grants.
class FakePortal {
 public:
  struct Request {
    std::string token;
    bool autostart = false;
  };

  explicit FakePortal(const std::string& address) {
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    auto t = core::spawn_thread([this, address, ready = std::move(ready)]() mutable { serve(address, ready); });
    if (t) thread_ = std::move(*t);
    ok_ = thread_.joinable() && started.wait_for(10s) == std::future_status::ready && started.get();
  }
  ~FakePortal() {
    if (!thread_.joinable()) return;
    while (!loop_.load()) std::this_thread::sleep_for(1ms);
    g_main_loop_quit(loop_.load());
    if (thread_.joinable()) (void)thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::atomic<guint32> response{0};
  std::atomic<bool> grant{true};

 private:
  void serve(const std::string& address, std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    bool owned = false;
    guint registration = 0;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kBackgroundXml, nullptr);
    if (bus) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;
        g_variant_unref(reply);
      }
    }
    loop_.store(loop);
    ready.set_value(owned && registration != 0);
    g_main_loop_run(loop);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (bus) {
      (void)g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
    const gchar* token = "";
    gboolean autostart = FALSE;
    (void)g_variant_lookup(options, "handle_token", "&s", &token);
    (void)g_variant_lookup(options, "autostart", "b", &autostart);
    {
      std::lock_guard lock(self->mutex_);
      self->requests_.push_back({token, autostart != FALSE});
    }
    std::string name = sender + 1;  // without the ':'
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    const std::string path = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "background", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&results, "{sv}", "autostart",
                          g_variant_new_boolean(self->grant.load() ? autostart : FALSE));
    (void)g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                        g_variant_new("(ua{sv})", self->response.load(), &results), nullptr);
  }

  core::WorkerThread thread_;
  std::atomic<GMainLoop*> loop_{nullptr};
  bool ok_ = false;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

TEST(Autostart, PackagedBuildAsksTheBackgroundPortal) {
  test::TempHome home;
  const fs::path socket = home.path() / "bus";
  const std::string address = "unix:path=" + socket.string();
  test::RunningProgram daemon("/usr/bin/dbus-daemon",
                              {"--session", "--nofork", "--nopidfile", "--address=" + address});
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(socket)) << daemon.err_so_far();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  {
    FakePortal portal(address);
    ASSERT_TRUE(portal.ok());

    // Granted: nothing logged.
    apply_autostart_now(true, true);
    apply_autostart_now(true, false);
    EXPECT_EQ(test::log_messages(home), "");
    // Refused by the user, or answered without the start at login.
    portal.response = 1;
    apply_autostart_now(true, true);
    portal.response = 0;
    portal.grant = false;
    apply_autostart_now(true, true);
    EXPECT_EQ(test::log_messages(home),
              "autostart enable: the portal refused the request (response 1)\n"
              "autostart enable: the portal left autostart off\n");

    std::vector<FakePortal::Request> requests = portal.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests[0].autostart);
    EXPECT_FALSE(requests[1].autostart);
    EXPECT_FALSE(requests[0].token.empty());
    EXPECT_NE(requests[0].token, requests[1].token);  // each request its own handle
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  daemon.terminate();
  (void)daemon.wait(5s);
}

}  // namespace
}  // namespace kestrum::shell
