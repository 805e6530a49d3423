#include "app/context.h"

#include <memory>
#include <optional>

#include "app/app_icon.h"
#include "core/panic.h"
#include "kestrum/build_settings.h"

namespace kestrum::app {
namespace {

constexpr DefaultIcon make_icon() {
  DefaultIcon icon;
  paint_app_icon(32, icon.rgba.data());
  return icon;
}

constexpr DefaultIcon kDefaultIcon = make_icon();

// The widget: small, frameless, transparent, shadowless, fixed in size, above other windows,
// without a taskbar button, created hidden.
platform::desktop::WindowSettings mini_window() {
  return {.label = "mini", .url = "index.html", .title = "Kestrum widget", .width = 64.0, .height = 64.0,
          .center = false, .resizable = false, .decorations = false, .transparent = true, .shadow = false,
          .visible = false, .focus = true, .always_on_top = true, .skip_taskbar = true};
}

}  // namespace

std::string PackageInfo::version_text() const {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

const DefaultIcon& default_window_icon() { return kDefaultIcon; }

AppContext generate_context(EmbeddedAssets assets) {
  AppContext ctx;
  ctx.config.identity = {"Kestrum", "0.3.11", "io.ostrel.kestrum"};
  ctx.config.frontend = {"http://localhost:1420/", "../dist"};
  ctx.config.windows = {mini_window()};
  ctx.config.csp =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: "
      "http://ipc.localhost";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns", "icons/icon.ico"};
  ctx.config.updater.endpoints = {std::string(build::kDesktopManifestUrl)};
  ctx.config.updater.pubkey = std::string(build::kUpdaterPublicKey);
  ctx.config.updater.windows_install_mode = "passive";
  ctx.package = {"Kestrum", {0, 3, 11}, "kestrum", "kestrum desktop capture agent", "kestrum-agent"};
  ctx.default_icon = &kDefaultIcon;
  ctx.access = &access_table();
  ctx.assets = assets;
  return ctx;
}

Result<AppContext> generate_context_on_thread(const EmbeddedAssets& assets) {
  auto slot = std::make_shared<std::optional<AppContext>>();
  auto thread = core::spawn_thread([slot, assets] { slot->emplace(generate_context(assets)); },
                             core::ThreadOptions{"context", CONTEXT_THREAD_STACK_BYTES});
  if (!thread) return make_error("unable to create thread with 8MiB stack");
  bool returned = thread->join();
  if (!returned || !slot->has_value()) return make_error("creating the application context panicked");
  return std::move(**slot);
}

platform::desktop::WindowSettings main_window_settings() {
  return {.label = "main", .url = "index.html", .title = "Kestrum", .width = 420, .height = 620, .center = true};
}

}  // namespace kestrum::app
