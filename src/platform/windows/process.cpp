#include "platform/process.h"

namespace kestrum::platform {

// Windows has no broken-pipe signal: a write to a closed pipe already fails with an error.
void ignore_broken_pipe_signal() {}

// Windows sets no small per-process limit on handles and sockets.
std::optional<std::uint64_t> raise_descriptor_limit() { return std::nullopt; }
std::optional<std::uint64_t> descriptor_limit() { return std::nullopt; }

}  // namespace kestrum::platform
