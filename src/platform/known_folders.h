// The user's known folders. Each call asks the system again (nothing is cached), so a test moves
// every root by changing HOME and the XDG variables.
#pragma once

#include <filesystem>
#include <optional>

namespace kestrum::platform {

// The user's profile (home) folder; nullopt when it cannot be determined.
std::optional<std::filesystem::path> profile_dir();
// The roaming application-data folder (settings that follow the user).
std::optional<std::filesystem::path> roaming_app_data_dir();
// The local application-data folder (data kept on this machine).
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace kestrum::platform
