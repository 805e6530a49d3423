// The probes' clock and environment interfaces over the platform's clock and environment, so a
// test or benchmark that runs the agent on a fake clock hands the probes the same time and folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "probes/probe_env.h"

namespace kestrum::test {

class ProbeClockOf final : public probes::ProbeClock {
 public:
  explicit ProbeClockOf(const platform::Clock& clock) : clock_(clock) {}
  platform::WallTime wall_now() const override { return clock_.wall_now(); }
  platform::MonotonicInstant monotonic_now() const override { return clock_.monotonic_now(); }

 private:
  const platform::Clock& clock_;
};

class ProbeEnvironmentOf final : public probes::ProbeEnvironment {
 public:
  explicit ProbeEnvironmentOf(const platform::Environment& env) : env_(env) {}
  std::optional<std::filesystem::path> profile_dir() const override { return env_.profile_dir(); }
  std::optional<std::filesystem::path> roaming_app_data_dir() const override { return env_.roaming_app_data_dir(); }
  std::optional<std::filesystem::path> local_app_data_dir() const override { return env_.local_app_data_dir(); }
  std::optional<std::string> env_var(const char* name) const override { return env_.var(name); }

 private:
  const platform::Environment& env_;
};

}  // namespace kestrum::test
