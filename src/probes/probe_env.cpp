#include "probes/probe_env.h"

#include <cstdlib>

#include "platform/known_folders.h"

namespace kestrum::probes {

platform::WallTime ProbeClock::wall_now() const { return platform::wall_now(); }

std::chrono::steady_clock::time_point ProbeClock::monotonic_now() const {
  return platform::monotonic_now();
}

std::optional<std::filesystem::path> ProbeEnvironment::profile_dir() const {
  return platform::profile_dir();
}

std::optional<std::filesystem::path> ProbeEnvironment::roaming_app_data_dir() const {
  return platform::roaming_app_data_dir();
}

std::optional<std::filesystem::path> ProbeEnvironment::local_app_data_dir() const {
  return platform::local_app_data_dir();
}

std::optional<std::string> ProbeEnvironment::env_var(const char* name) const {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Never destroyed: probes of detached threads may still hold them at exit.
const ProbeClock& system_probe_clock() {
  static const ProbeClock* clock = new ProbeClock();
  return *clock;
}

const ProbeEnvironment& system_probe_environment() {
  static const ProbeEnvironment* env = new ProbeEnvironment();
  return *env;
}

}  // namespace kestrum::probes
