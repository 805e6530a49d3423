// What the agent reads of its surroundings besides files: environment variables and the user's
// known folders. Code that reads either takes an `Environment`; the system's asks again on every
// call (nothing is cached), and the fake of platform/fakes/ holds its own values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrum::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The raw value of an environment variable; nullopt when it is unset.
  virtual std::optional<std::string> var(const char* name) const = 0;
  // The user's profile (home) folder; nullopt when it cannot be determined.
  virtual std::optional<std::filesystem::path> profile_dir() const = 0;
  // The roaming application-data folder (settings that follow the user).
  virtual std::optional<std::filesystem::path> roaming_app_data_dir() const = 0;
  // The local application-data folder (data kept on this machine).
  virtual std::optional<std::filesystem::path> local_app_data_dir() const = 0;
};

// A variable of the process environment as UTF-8 (Windows keeps them in UTF-16); nullopt when it
// is unset.
std::optional<std::string> process_variable(const char* name);

// The process environment and the system's known folders (platform/known_folders.h); never
// destroyed.
const Environment& system_environment();

}  // namespace kestrum::platform
