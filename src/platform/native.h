// The seam between the platform layer's shared files and its OS folders: what each OS folder
// (linux/, windows/) provides to the portable glue beside the interface headers, and the little
// the OS files share. Only src/platform includes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/clock.h"

namespace kestrum::platform::os {

// clock.h: the most precise wall-clock reading (UTC).
WallTime wall_now();
// clock.h: sleeps for about `left` (more than zero), never less; the caller looks at the time again.
void sleep_for(std::chrono::nanoseconds left);

// local_zone.h: seconds east of UTC in effect at `unix_sec` in the system's zone, asked afresh.
std::optional<std::int64_t> utc_offset_at(std::int64_t unix_sec);

// random.h: fills `out` from the system's generator, falling back to a second one.
bool system_random(std::span<std::uint8_t> out);

// descriptor.h: closes a descriptor, ignoring errors.
void close_descriptor(int fd);

// thread.h: waits for the thread of a handle and releases the handle; releases it without waiting.
void join_thread(std::uintptr_t handle);
void detach_thread(std::uintptr_t handle);

// What a new thread runs, handed to it through the system's one pointer: `start_thread` allocates
// it, the thread's first call `run_thread_start` frees it and runs the entry.
struct ThreadStart {
  void (*entry)(void*);
  void* arg;
};
inline void run_thread_start(void* start) {
  const ThreadStart s = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  s.entry(s.arg);
}

}  // namespace kestrum::platform::os
