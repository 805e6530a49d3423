#include "platform/process.h"

namespace kestrum::platform {

// Windows has no broken-pipe signal: a write to a closed pipe already fails with an error.
void ignore_broken_pipe_signal() {}

}  // namespace kestrum::platform
