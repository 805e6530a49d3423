// What the probe tests share: the platform's fake clock and environment under the names the probe
// tests use, and helpers for clocks set to file times and files with chosen times.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "platform/file_info.h"

namespace kestrum::probes::test {

using platform::FakeClock;
using platform::FakeEnvironment;
using platform::FileTime;

inline constexpr std::uint64_t kTicksPerSec = 10000000;
inline constexpr std::uint64_t kEpochDeltaSec = 11644473600;

// The wall-clock reading that is the given file time.
platform::WallTime wall_from_file_time(FileTime ft);
// Sets the fake's wall clock to a file time.
void set_file_time(FakeClock& clock, FileTime ft);
// Moves the monotonic clock alone (the wall clock stays where it was).
void advance_monotonic(FakeClock& clock, std::chrono::nanoseconds span);
// Sets the fake's wall clock to the real time plus `ahead`, so files just written count as
// written a moment ago.
void set_wall_to_real_time(FakeClock& clock, std::chrono::seconds ahead);
// Sets the profile folder and the two application-data folders: profile/roaming and
// profile/local when `apart`, else as `FakeEnvironment::home` derives them.
void set_home(FakeEnvironment& env, const std::filesystem::path& profile, bool apart = false);

// The last-write time of a file as the probes read it (links not followed); 0 when unreadable.
FileTime last_write_of(const std::filesystem::path& p);
// Moves a file's last-write time by `delta` (links followed).
void shift_mtime(const std::filesystem::path& p, std::chrono::seconds delta);

}  // namespace kestrum::probes::test
