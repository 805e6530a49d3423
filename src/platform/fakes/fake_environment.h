// An environment that holds its own variables and folders. `home(path)` sets the profile and
// the two application-data folders the way the Linux build derives them from a home folder.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/environment.h"

namespace kestrum::platform {

class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  explicit FakeEnvironment(const std::filesystem::path& home_dir) { home(home_dir); }

  std::optional<std::string> var(const char* name) const override;
  std::optional<std::filesystem::path> profile_dir() const override;
  std::optional<std::filesystem::path> roaming_app_data_dir() const override;
  std::optional<std::filesystem::path> local_app_data_dir() const override;

  void set_var(const std::string& name, std::string value);
  void unset_var(const std::string& name);
  // profile = dir, roaming = dir/.config, local = dir/.local/share
  void home(const std::filesystem::path& dir);
  void set_profile(std::optional<std::filesystem::path> dir);
  void set_roaming(std::optional<std::filesystem::path> dir);
  void set_local(std::optional<std::filesystem::path> dir);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> vars_;
  std::optional<std::filesystem::path> profile_, roaming_, local_;
};

}  // namespace kestrum::platform
