// Process-wide settings a program makes once at start.
#pragma once

namespace kestrum::platform {

// Writing to a pipe or socket whose reader has gone must fail that write with an error instead of
// ending the process (a closed pager, a dropped connection). Call at start, before other threads.
void ignore_broken_pipe_signal();

}  // namespace kestrum::platform
