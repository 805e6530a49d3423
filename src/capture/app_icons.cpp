#include "capture/app_icons.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "capture/app_kind.h"
#include "core/utf8.h"
#include "platform/image_codec.h"

namespace kestrum::capture {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 5> ICON_SIZE_DIRS = {"256x256", "128x128", "64x64", "48x48", "32x32"};
// Icon and desktop-entry files larger than this are not read.
constexpr std::uintmax_t kMaxIconFileBytes = 4u << 20;
constexpr std::uintmax_t kMaxDesktopEntryBytes = 256u << 10;
constexpr std::size_t kMaxEntriesPerDir = 20000;

std::string trim_ascii(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The file's bytes when it is a regular file of bounded size.
std::optional<std::string> read_small_file(const fs::path& p, std::uintmax_t max_bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec || size > max_bytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::optional<std::string> png_file_inside(const fs::path& p, std::span<const fs::path> roots) {
  if (!path_starts_with_any(p, roots)) return std::nullopt;
  auto bytes = read_small_file(p, kMaxIconFileBytes);
  if (!bytes) return std::nullopt;
  return png_data_url(*bytes);
}

std::optional<std::string> search_themes(std::string_view name, std::span<const fs::path> themes,
                                         std::span<const fs::path> pixmaps, std::span<const fs::path> roots) {
  const std::string file = std::string(name) + ".png";
  for (const auto& theme : themes)
    for (std::string_view size : ICON_SIZE_DIRS)
      if (auto url = png_file_inside(theme / size / "apps" / file, roots)) return url;
  for (const auto& dir : pixmaps)
    if (auto url = png_file_inside(dir / file, roots)) return url;
  return std::nullopt;
}

bool plain_icon_name(std::string_view v) {
  return !v.empty() && v.find('/') == std::string_view::npos && v.find('\\') == std::string_view::npos &&
         v.find("..") == std::string_view::npos;
}

// The icon theme the user chose in the toolkit settings, when it is a plain name.
std::optional<std::string> current_icon_theme(const platform::Environment& env) {
  std::vector<fs::path> files;
  if (auto roaming = env.roaming_app_data_dir()) files.push_back(*roaming / "gtk-3.0" / "settings.ini");
  files.emplace_back("/etc/gtk-3.0/settings.ini");
  for (const auto& f : files) {
    auto text = read_small_file(f, kMaxDesktopEntryBytes);
    if (!text) continue;
    std::size_t pos = 0;
    while (pos < text->size()) {
      std::size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      const std::string line = trim_ascii(std::string_view(*text).substr(pos, end - pos));
      pos = end + 1;
      const auto eq = line.find('=');
      if (eq == std::string::npos || trim_ascii(line.substr(0, eq)) != "gtk-icon-theme-name") continue;
      std::string value = trim_ascii(line.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (plain_icon_name(value) && value != "hicolor") return value;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void store_icon(const core::AppIconsHandle& icons, IconStepState& state, const std::string& name, std::string url) {
  std::lock_guard lock(icons->mutex);
  if (icons->icons.size() >= ICON_MAP_MAX) {
    icons->icons.clear();
    state.attempted.clear();
  }
  icons->icons[name] = std::move(url);
}

}  // namespace

std::optional<std::string> png_data_url(std::string_view bytes) {
  static constexpr unsigned char kSig[4] = {0x89, 0x50, 0x4E, 0x47};
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kSig, 4) != 0) return std::nullopt;
  std::string b64(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::strlen(b64.c_str()));
  return std::string(core::ICON_DATA_URL_PREFIX) + b64;
}

bool path_starts_with_any(const fs::path& path, std::span<const fs::path> roots) {
  std::error_code ec;
  const fs::path canon = fs::canonical(path, ec);
  if (ec) return false;
  for (const auto& root : roots) {
    const fs::path r = fs::canonical(root, ec);
    if (ec) continue;
    auto [ri, pi] = std::mismatch(r.begin(), r.end(), canon.begin(), canon.end());
    if (ri == r.end()) return true;
  }
  return false;
}

IconFolders icon_folders(const platform::Environment& env) {
  IconFolders f;
  const auto home = env.profile_dir();
  f.desktop_entry_dirs = {"/usr/share/applications", "/usr/local/share/applications",
                          "/var/lib/snapd/desktop/applications", "/var/lib/flatpak/exports/share/applications"};
  f.whatsapp_theme_dirs = {"/usr/share/icons/hicolor", "/usr/local/share/icons/hicolor",
                           "/var/lib/flatpak/exports/share/icons/hicolor"};
  if (home) {
    f.desktop_entry_dirs.push_back(*home / ".local/share/applications");
    f.desktop_entry_dirs.push_back(*home / ".local/share/flatpak/exports/share/applications");
    f.whatsapp_theme_dirs.push_back(*home / ".local/share/icons/hicolor");
    f.whatsapp_theme_dirs.push_back(*home / ".local/share/flatpak/exports/share/icons/hicolor");
  }
  f.pixmap_dirs = {"/usr/share/pixmaps", "/usr/local/share/pixmaps"};
  const auto theme = current_icon_theme(env);
  const auto dirs = platform::xdg_data_dirs(env);
  if (theme)
    for (const auto& d : dirs) f.theme_dirs.push_back(d / "icons" / *theme);
  for (const auto& d : dirs) f.theme_dirs.push_back(d / "icons" / "hicolor");
  for (const auto& d : dirs) {
    f.allowed_roots.push_back(d / "icons");
    f.allowed_roots.push_back(d / "applications");
  }
  for (const auto& d : f.whatsapp_theme_dirs) f.allowed_roots.push_back(d);
  for (const auto& d : f.pixmap_dirs) f.allowed_roots.push_back(d);
  return f;
}

std::optional<std::string> whatsapp_icon_search(const IconFolders& folders) {
  std::vector<std::string> candidates;
  for (const auto& dir : folders.desktop_entry_dirs) {
    std::vector<fs::path> files;  // in name order, for the same candidates on every system
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end && files.size() < kMaxEntriesPerDir; it.increment(ec))
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
      auto text = read_small_file(p, kMaxDesktopEntryBytes);
      if (!text) continue;
      std::vector<std::string> lines;
      bool mentions = false;
      std::size_t pos = 0;
      while (pos < text->size()) {
        std::size_t e = text->find('\n', pos);
        if (e == std::string::npos) e = text->size();
        std::string line = trim_ascii(std::string_view(*text).substr(pos, e - pos));
        pos = e + 1;
        const std::string low = ascii_lower(line);
        if ((low.starts_with("name=") || low.starts_with("startupwmclass=") || low.starts_with("exec=")) &&
            low.find("whatsapp") != std::string::npos)
          mentions = true;
        lines.push_back(std::move(line));
      }
      if (!mentions) continue;
      for (const auto& line : lines)
        if (line.starts_with("Icon=")) {
          std::string v = trim_ascii(std::string_view(line).substr(5));
          if (!v.empty()) candidates.push_back(std::move(v));
        }
    }
  }
  candidates.emplace_back("whatsapp");
  for (const auto& c : candidates) {
    if (c.starts_with("/")) {
      if (auto url = png_file_inside(c, folders.allowed_roots)) return url;
      continue;
    }
    if (!plain_icon_name(c)) continue;
    if (auto url = search_themes(c, folders.whatsapp_theme_dirs, folders.pixmap_dirs, folders.allowed_roots))
      return url;
  }
  return std::nullopt;
}

std::optional<std::string> desktop_icon_search(const IconFolders& folders, std::string_view icon_value) {
  const std::string v = trim_ascii(icon_value);
  if (v.starts_with("/")) {
    if (fs::path(v).extension() != ".png") return std::nullopt;
    return png_file_inside(v, folders.allowed_roots);
  }
  if (!plain_icon_name(v)) return std::nullopt;
  return search_themes(v, folders.theme_dirs, folders.pixmap_dirs, folders.allowed_roots);
}

std::optional<std::string> icon_pixels_data_url(const platform::IconPixels& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return std::nullopt;
  auto png = platform::encode_png_rgba(icon.rgba, icon.width, icon.height);
  if (!png) return std::nullopt;
  return png_data_url(*png);
}

void icon_step(IconStepState& state, const std::string& app_name, platform::ActivitySource& activity,
               const platform::Environment& env, const core::AppIconsHandle& icons) {
  if (!state.attempted.insert(app_name).second) return;
  auto window = activity.foreground_window();
  if (!window) return;
  const std::string name = normalize_app_name(core::to_utf8_lossy(window->app_name));
  if (name.empty()) return;
  if (!state.folders) state.folders = icon_folders(env);

  std::optional<std::string> url;
  if (name == "WhatsApp") url = whatsapp_icon_search(*state.folders);
  if (!url) {
    if (auto pixels = activity.window_icon(window->id)) url = icon_pixels_data_url(*pixels);
  }
  if (!url && window->desktop_icon) url = desktop_icon_search(*state.folders, *window->desktop_icon);
  if (url) store_icon(icons, state, name, std::move(*url));
}

}  // namespace kestrum::capture
