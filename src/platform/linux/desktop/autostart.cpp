// Start with the session on Linux: the autostart desktop entry of a direct install, the XDG
// Background portal for a Flatpak or Snap.
#include "platform/desktop/autostart.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/linux/desktop/autostart_entry.h"

namespace kestrum::platform::desktop {

namespace fs = std::filesystem;

namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`";
// Characters escaped with a backslash inside quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// The general string escapes of a desktop entry value, applied over the quoted argument.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

Error path_error(std::string_view what, const fs::path& path, std::string_view error) {
  return Error{std::string(what) + " " + path.string() + ": " + std::string(error)};
}

Status write_entry(const fs::path& folder, std::string_view text) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return path_error("create", folder, ec.message());
  const fs::path target = folder / AUTOSTART_ENTRY_NAME;
  const fs::path temp = folder / ("." + std::string(AUTOSTART_ENTRY_NAME) + ".tmp");
  constexpr fs::perms kMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read;
  Result<OutputFile> file = OutputFile::create(temp, kMode);
  if (!file) return path_error("write", temp, file.error_text());
  Status written = file->write(text);
  if (written) written = file->sync();
  if (written) written = file->close();
  if (written) {
    fs::rename(temp, target, ec);
    if (ec) written = path_error("replace", target, ec.message());
  } else {
    written = path_error("write", temp, written.error_text());
  }
  if (!written) fs::remove(temp, ec);
  return written;
}

// ---- the Background portal ----

struct PortalAnswer {
  bool done = false;
  guint32 response = 2;
  bool autostart = false;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* answer = static_cast<PortalAnswer*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
  gboolean autostart = FALSE;
  if (results) {
    (void)g_variant_lookup(results, "autostart", "b", &autostart);
    g_variant_unref(results);
  }
  answer->autostart = autostart;
  answer->done = true;
}

gboolean on_timeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// How long a request may wait for the portal's answer (it may show the user a question).
constexpr guint kAnswerSeconds = 120;
constexpr gint kCallMillis = 10000;

Status ask_portal(GMainContext* context, bool enable) {
  // A connection of this request's own: the shared one would end the process when the bus goes
  // away, and its signals would be handed to whichever context subscribed first.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return Error{"session bus: " + take_error(error)};
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) return Error{"session bus: " + take_error(error)};
  g_dbus_connection_set_exit_on_close(bus, FALSE);

  static std::atomic<unsigned> counter{0};
  const std::string token = "kestrum" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  const std::string expected = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

  // Subscribed before the call, so an answer that comes at once is not missed.
  PortalAnswer answer;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", expected.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string("Start Kestrum when you log in"));
  g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(enable));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Background",
      "RequestBackground", g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      kCallMillis, nullptr, &error);
  Status status;
  if (!reply) {
    status = Error{take_error(error)};
  } else {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // An older portal answers on a path of its own choosing.
    guint other = 0;
    if (handle && expected != handle) {
      other = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop",
                                                 "org.freedesktop.portal.Request", "Response", handle, nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer, nullptr);
    }
    g_variant_unref(reply);
    bool timed_out = false;
    GSource* timer = g_timeout_source_new_seconds(kAnswerSeconds);
    g_source_set_callback(timer, on_timeout, &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!answer.done && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (other) g_dbus_connection_signal_unsubscribe(bus, other);
    if (!answer.done) {
      status = Error{"the portal did not answer"};
    } else if (answer.response != 0) {
      status = Error{"the portal refused the request (response " + std::to_string(answer.response) + ")"};
    } else if (answer.autostart != enable) {
      status = Error{std::string("the portal left autostart ") + (answer.autostart ? "on" : "off")};
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  (void)g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return status;
}

}  // namespace

Result<std::string> exec_argument(std::string_view argument) {
  if (!g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr)) {
    return Error{"the path is not UTF-8 text"};
  }
  bool quote = argument.empty();
  for (char c : argument) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) {
      return Error{"the path holds a control character"};
    }
    if (kReserved.find(c) != std::string_view::npos) quote = true;
  }
  std::string arg;
  if (quote) arg += '"';
  for (char c : argument) {
    if (c == '%') {
      arg += "%%";
      continue;
    }
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) arg += '\\';
    arg += c;
  }
  if (quote) arg += '"';
  return escape_value(arg);
}

Result<std::string> autostart_entry(const fs::path& executable) {
  Result<std::string> exec = exec_argument(executable.native());
  if (!exec) return exec.error();
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestrum\n"
         "Comment=Kestrum desktop agent\n"
         "Exec=" + *exec + "\n"
         "Icon=kestrum\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AppPackage app_package() {
  static const AppPackage package = [] {
    if (::access("/.flatpak-info", F_OK) == 0) return AppPackage::kFlatpak;
    return std::getenv("SNAP") != nullptr ? AppPackage::kSnap : AppPackage::kNone;
  }();
  return package;
}

bool running_from_package() { return app_package() != AppPackage::kNone; }

Status set_login_start(bool enable, const fs::path& config_dir, const fs::path& executable) {
  const fs::path folder = config_dir / "autostart";
  if (!enable) {
    std::error_code ec;
    fs::remove(folder / AUTOSTART_ENTRY_NAME, ec);
    if (ec) return path_error("remove", folder / AUTOSTART_ENTRY_NAME, ec.message());
    return {};
  }
  Result<std::string> entry = autostart_entry(executable);
  if (!entry) return entry.error();
  return write_entry(folder, *entry);
}

Status set_login_start(bool enable) {
  std::optional<fs::path> config = roaming_app_data_dir();
  if (!config) return Error{"the configuration folder is unknown"};
  if (!enable) return set_login_start(false, *config, fs::path());
  Result<fs::path> exe = current_exe_path();
  if (!exe) return exe.error();
  return set_login_start(true, *config, *exe);
}

Status request_packaged_login_start(bool enable) {
  // The answer arrives as a signal: it is awaited on a main context of this thread's own, so the
  // call works on any thread and never runs the UI loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Status status = ask_portal(context, enable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return status;
}

}  // namespace kestrum::platform::desktop
