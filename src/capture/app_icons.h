// One icon per application seen in front, as a PNG data URL, in the shared `app_icons` map that
// the frontend shows and the heartbeat uploads. Sources, first hit wins: for "WhatsApp" the
// desktop-entry search of the known folders; then the window's own icon; then the icon its
// desktop entry names, from the icon theme (PNG files under the icon-theme and application
// folders only).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/app_icon_map.h"
#include "platform/activity.h"
#include "platform/environment.h"

namespace kestrum::capture {

inline constexpr std::size_t ICON_MAP_MAX = 200;

// "data:image/png;base64," + padded standard Base64, for bytes that begin with the PNG signature.
std::optional<std::string> png_data_url(std::string_view bytes);
// The path, made canonical, lies inside one of the roots that can be made canonical.
bool path_starts_with_any(const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

// Where icons are looked up.
struct IconFolders {
  std::vector<std::filesystem::path> desktop_entry_dirs;  // the fixed search for "WhatsApp"
  std::vector<std::filesystem::path> whatsapp_theme_dirs;
  std::vector<std::filesystem::path> theme_dirs;   // current theme, then hicolor, per data folder
  std::vector<std::filesystem::path> pixmap_dirs;
  std::vector<std::filesystem::path> allowed_roots;  // icon-theme, pixmap and application folders
};
IconFolders icon_folders(const platform::Environment& env);

// The icon-location search for "WhatsApp": desktop entries that mention it name candidates.
std::optional<std::string> whatsapp_icon_search(const IconFolders& folders);
// The icon a desktop entry's Icon= value names: an absolute path inside the allowed roots, or a
// plain name looked up in the theme and pixmap folders. PNG only.
std::optional<std::string> desktop_icon_search(const IconFolders& folders, std::string_view icon_value);
// The window icon's pixels as a PNG data URL.
std::optional<std::string> icon_pixels_data_url(const platform::IconPixels& icon);

// The capture thread's side of the icon step.
struct IconStepState {
  std::unordered_set<std::string> attempted;
  std::optional<IconFolders> folders;  // resolved on first use
};

// Tries once per run per application name to find an icon and store it in `icons`.
void icon_step(IconStepState& state, const std::string& app_name, platform::ActivitySource& activity,
               const platform::Environment& env, const core::AppIconsHandle& icons);

}  // namespace kestrum::capture
