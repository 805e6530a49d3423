// The user's known folders. Each call asks the system again (nothing is cached), so a test moves
// every root by changing HOME and the XDG variables (Linux) or with `set_profile_root_for_testing`.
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

// Windows keeps its known folders in the user's registry, not in variables a test can change for
// one process: a test puts a profile folder of its own in their place, with the application-data
// folders under it where a Linux home has them (".config", ".local/share"), so one test tree serves
// both builds; nullopt gives the system's back. Windows build only.
void set_profile_root_for_testing(std::optional<std::filesystem::path> root);

}  // namespace kestrum::platform
