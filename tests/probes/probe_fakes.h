// Clocks and environments that tests set by hand, and small helpers for files with chosen times.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/file_info.h"
#include "probes/probe_env.h"

namespace kestrum::probes::test {

inline constexpr std::uint64_t kTicksPerSec = 10000000;
inline constexpr std::uint64_t kEpochDeltaSec = 11644473600;

// The wall-clock reading that is the given file time.
inline platform::WallTime wall_from_file_time(FileTime ft) {
  return platform::WallTime{static_cast<std::int64_t>(ft / kTicksPerSec) - static_cast<std::int64_t>(kEpochDeltaSec),
                            static_cast<std::uint32_t>((ft % kTicksPerSec) * 100)};
}

class FakeClock : public ProbeClock {
 public:
  platform::WallTime wall{1700000000, 0};
  std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};

  platform::WallTime wall_now() const override { return wall; }
  std::chrono::steady_clock::time_point monotonic_now() const override { return mono; }

  void set_file_time(FileTime ft) { wall = wall_from_file_time(ft); }
};

class FakeEnvironment : public ProbeEnvironment {
 public:
  std::optional<std::filesystem::path> profile, roaming, local;
  std::map<std::string, std::string> vars;

  std::optional<std::filesystem::path> profile_dir() const override { return profile; }
  std::optional<std::filesystem::path> roaming_app_data_dir() const override { return roaming; }
  std::optional<std::filesystem::path> local_app_data_dir() const override { return local; }
  std::optional<std::string> env_var(const char* name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

// The last-write time of a file as the probes read it (links not followed).
inline FileTime last_write_of(const std::filesystem::path& p) {
  auto info = platform::file_info(p, false);
  return info ? info->last_write : 0;
}

// Moves a file's last-write time by `delta` (links followed).
inline void shift_mtime(const std::filesystem::path& p, std::chrono::seconds delta) {
  std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + delta);
}

}  // namespace kestrum::probes::test
