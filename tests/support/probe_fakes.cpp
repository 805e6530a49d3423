#include "support/probe_fakes.h"

namespace kestrum::probes::test {

platform::WallTime wall_from_file_time(FileTime ft) {
  return platform::WallTime{static_cast<std::int64_t>(ft / kTicksPerSec) - static_cast<std::int64_t>(kEpochDeltaSec),
                            static_cast<std::uint32_t>((ft % kTicksPerSec) * 100)};
}

void set_file_time(FakeClock& clock, FileTime ft) { clock.set_wall(wall_from_file_time(ft)); }

void advance_monotonic(FakeClock& clock, std::chrono::nanoseconds span) {
  const platform::WallTime wall = clock.wall_now();
  clock.advance(span);
  clock.set_wall(wall);
}

void set_wall_to_real_time(FakeClock& clock, std::chrono::seconds ahead) {
  platform::WallTime now = platform::system_clock().wall_now();
  now.sec += ahead.count();
  clock.set_wall(now);
}

void set_home(FakeEnvironment& env, const std::filesystem::path& profile, bool apart) {
  if (!apart) {
    env.home(profile);
    return;
  }
  env.set_profile(profile);
  env.set_roaming(profile / "roaming");
  env.set_local(profile / "local");
}

FileTime last_write_of(const std::filesystem::path& p) {
  auto info = platform::file_info(p, false);
  return info ? info->last_write : 0;
}

void shift_mtime(const std::filesystem::path& p, std::chrono::seconds delta) {
  std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + delta);
}

}  // namespace kestrum::probes::test
