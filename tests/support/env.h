// Process variables for tests, the same calls on every build (values are UTF-8).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "support/env.h"

namespace kestrum::test {

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  (void)::_putenv_s(name, value.c_str());
#else
  (void)::setenv(name, value.c_str(), 1);
#endif
}

inline void set_env(const char* name, const std::filesystem::path& value) { set_env(name, core::path_to_utf8_lossy(value)); }
inline void set_env(const char* name, const char* value) { set_env(name, std::string(value)); }

// Whether files carry owner/group/other permission bits (Windows has access lists instead).
#ifdef _WIN32
inline constexpr bool kHasPermissionBits = false;
#else
inline constexpr bool kHasPermissionBits = true;
#endif

// The system's texts for a folder opened as a file and for a missing folder on a file's path.
std::string is_a_directory_text();
std::string no_such_folder_text();

#ifdef _WIN32
// A folder on a drive letter that is not mapped ("Q:\Users\gone"), as a profile on a removed disk
// has; and whether `text` is the system's reason for a path there (no such path, no such drive).
std::filesystem::path missing_drive_folder();
bool is_missing_drive_text(const std::string& text);
#endif

// Whether symbolic links can be made in `dir` (wine makes none; Windows only with the right to).
bool links_can_be_made(const std::filesystem::path& dir);

// The permission bits of a file or folder (links followed), as 0777-style bits.
inline unsigned mode_of(const std::filesystem::path& p) {
  return static_cast<unsigned>(std::filesystem::status(p).permissions() & std::filesystem::perms::mask);
}

inline void unset_env(const char* name) {
#ifdef _WIN32
  (void)::_putenv_s(name, "");  // an empty value removes the variable
#else
  (void)::unsetenv(name);
#endif
}

// Variables set or removed for the life of the object, then put back as they were: a test leaves
// them neither to the tests after it in the process nor to the programs those start.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) set_env(it->first.c_str(), *it->second);
      else unset_env(it->first.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const char* name, const std::string& value) {
    save(name);
    set_env(name, value);
  }
  void unset(const char* name) {
    save(name);
    unset_env(name);
  }

 private:
  void save(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kestrum::test
