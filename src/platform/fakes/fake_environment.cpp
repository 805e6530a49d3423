#include "platform/fakes/fake_environment.h"

namespace kestrum::platform {

std::optional<std::string> FakeEnvironment::var(const char* name) const {
  std::lock_guard lock(mutex_);
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> FakeEnvironment::profile_dir() const {
  std::lock_guard lock(mutex_);
  return profile_;
}

std::optional<std::filesystem::path> FakeEnvironment::roaming_app_data_dir() const {
  std::lock_guard lock(mutex_);
  return roaming_;
}

std::optional<std::filesystem::path> FakeEnvironment::local_app_data_dir() const {
  std::lock_guard lock(mutex_);
  return local_;
}

void FakeEnvironment::set_var(const std::string& name, std::string value) {
  std::lock_guard lock(mutex_);
  vars_[name] = std::move(value);
}

void FakeEnvironment::unset_var(const std::string& name) {
  std::lock_guard lock(mutex_);
  vars_.erase(name);
}

void FakeEnvironment::home(const std::filesystem::path& dir) {
  std::lock_guard lock(mutex_);
  profile_ = dir;
  roaming_ = dir / ".config";
  local_ = dir / ".local" / "share";
}

void FakeEnvironment::set_profile(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  profile_ = std::move(dir);
}

void FakeEnvironment::set_roaming(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  roaming_ = std::move(dir);
}

void FakeEnvironment::set_local(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  local_ = std::move(dir);
}

}  // namespace kestrum::platform
