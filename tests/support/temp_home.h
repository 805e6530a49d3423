// A temporary home folder for one test: HOME points at it and the XDG variables are unset (on
// Windows it stands in for the profile folder), so every known folder (and with it the data
// folder) lies inside it. Removed at the end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // ~/.config/kestrum
  std::filesystem::path data_dir() const { return root_ / ".config" / "kestrum"; }

  // Writes a file (creating parent folders) relative to the home.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const;

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_home_, old_xdg_config_, old_xdg_data_;
};

std::string read_file(const std::filesystem::path& path);

// The entries of agent.log without their time stamps.
std::string log_messages(const TempHome& home);

}  // namespace kestrum::test
