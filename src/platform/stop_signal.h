// Stop requests from the operating system or the service manager (SIGTERM, and SIGINT from a
// terminal's Ctrl-C), received as ordinary events on a thread of the program's own rather than in a
// signal handler, so whatever they trigger may lock, allocate and notify.
#pragma once

#include <string_view>

#include "base/result.h"

namespace kestrum::platform {

// Holds the stop signals back from the calling thread and from every thread it starts afterwards,
// so that they reach only `wait_for_stop_signal`. Call on the main thread before other threads
// exist (a thread started earlier could still be handed a signal and end the process).
Status block_stop_signals();

// Waits until a stop signal arrives and answers its name ("SIGTERM" or "SIGINT"). Call only after
// `block_stop_signals`, on the thread that waits for them.
std::string_view wait_for_stop_signal();

}  // namespace kestrum::platform
