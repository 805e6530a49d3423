// The installed applications' desktop entries, as the X11 backend uses them to name the
// application of a window: the untranslated Name of the entry whose StartupWMClass matches the
// window's WM_CLASS, else of the entry whose Exec program has the process's base name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrum::platform::linux_capture {

struct DesktopEntry {
  std::string name;             // Name= (untranslated)
  std::string startup_wm_class; // StartupWMClass=
  std::string exec_base;        // base name of the program Exec= runs
  std::string icon;             // Icon=
};

// One entry's fields from its text ([Desktop Entry] group only); nothing for a hidden entry or
// one without a name.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);
// The base name of the program an Exec= value runs ("env A=b prog %u" -> "prog").
std::string exec_program_base(std::string_view exec);

class DesktopEntryIndex {
 public:
  // Folders in precedence order: an entry of an earlier folder wins.
  explicit DesktopEntryIndex(std::vector<std::filesystem::path> dirs);

  // The entry for a window, or nothing.
  const DesktopEntry* match(const std::optional<std::string>& wm_instance,
                            const std::optional<std::string>& wm_class, std::string_view program_base);

 private:
  void refresh();
  std::vector<std::filesystem::path> dirs_;
  std::vector<std::filesystem::file_time_type> stamps_;
  std::chrono::steady_clock::time_point checked_{};
  bool loaded_ = false;
  std::vector<DesktopEntry> entries_;
  std::unordered_map<std::string, std::size_t> by_wm_class_;  // lower-cased
  std::unordered_map<std::string, std::size_t> by_exec_;
};

}  // namespace kestrum::platform::linux_capture
