// Process-wide settings a program makes once at start.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrum::platform {

// Writing to a pipe or socket whose reader has gone must fail that write with an error instead of
// ending the process (a closed pager, a dropped connection). Call at start, before other threads.
void ignore_broken_pipe_signal();

// Raises the soft limit on open descriptors to the hard limit (the common soft limit of 1024 is
// below what a program with many connections and files needs; nothing here uses select()). Answers
// the soft limit in force afterwards; nothing where the system sets no such limit. Call at start.
std::optional<std::uint64_t> raise_descriptor_limit();

// The soft limit on open descriptors in force now; nothing where the system sets no such limit.
std::optional<std::uint64_t> descriptor_limit();

}  // namespace kestrum::platform
