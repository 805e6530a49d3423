// The desktop program's constant application context: identity, the frontend source, the one
// configured window "mini", the content-security policy, bundle icons, the updater's settings,
// the package information, the default window icon, the command access table and the embedded
// frontend. Built once at start by `generate_context` and never changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/access.h"
#include "app/assets.h"
#include "base/result.h"
#include "platform/desktop/types.h"

namespace kestrum::app {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8388608;

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct FrontendSource {
  std::string dev_url;   // development builds only; release builds serve the embedded pages
  std::string dist_dir;  // the frontend's build output that became the embedded assets
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file; empty when the build has none
  std::string windows_install_mode;
};

struct AppConfig {
  Identity identity;
  FrontendSource frontend;
  std::vector<platform::desktop::WindowSettings> windows;
  std::string csp;
  std::vector<std::string> bundle_icons;
  UpdaterSettings updater;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
  std::string version_text() const;
};

struct DefaultIcon {
  std::uint32_t width = 32;
  std::uint32_t height = 32;
  std::array<std::uint8_t, 32 * 32 * 4> rgba{};  // 8-bit RGBA
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  const DefaultIcon* default_icon = nullptr;
  const std::array<AccessEntry, kAccessEntryCount>* access = nullptr;
  EmbeddedAssets assets{};
};

// The compiled-in icon every window and the tray use when they have none of their own.
const DefaultIcon& default_window_icon();

// Builds the whole context over the embedded frontend. Has no other input and no side effect.
AppContext generate_context(EmbeddedAssets assets);

// Runs `generate_context` on a thread of its own with a CONTEXT_THREAD_STACK_BYTES stack and
// waits for it. Fails with "unable to create thread with 8MiB stack" when the thread cannot
// start, and with "creating the application context panicked" when the build ended by a panic.
Result<AppContext> generate_context_on_thread(const EmbeddedAssets& assets);

// The main window, built on demand by the shell: "index.html", titled with the product name,
// 420 x 620 logical pixels inside, centred.
platform::desktop::WindowSettings main_window_settings();

}  // namespace kestrum::app
