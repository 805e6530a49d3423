// What the probes learn from the system besides their own files: the clocks, the user's known
// folders and environment variables. Probes take both objects at construction, so tests move time
// and folders without waiting or touching the real home; the system objects live for the whole
// process.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/file_info.h"

namespace kestrum::probes {

using platform::FileTime;

class ProbeClock {
 public:
  virtual ~ProbeClock() = default;
  // The most precise wall-clock reading available.
  virtual platform::WallTime wall_now() const;
  // A clock for ages that never goes backwards with the wall clock.
  virtual std::chrono::steady_clock::time_point monotonic_now() const;

  // The wall clock as a file time (100-ns ticks since 1601).
  FileTime file_time_now() const { return platform::file_time_from_wall(wall_now()); }
};

class ProbeEnvironment {
 public:
  virtual ~ProbeEnvironment() = default;
  virtual std::optional<std::filesystem::path> profile_dir() const;
  virtual std::optional<std::filesystem::path> roaming_app_data_dir() const;
  virtual std::optional<std::filesystem::path> local_app_data_dir() const;
  // The raw value of an environment variable, or nullopt when it is unset.
  virtual std::optional<std::string> env_var(const char* name) const;
};

// The real clocks, folders and environment.
const ProbeClock& system_probe_clock();
const ProbeEnvironment& system_probe_environment();

}  // namespace kestrum::probes
