// The one log writer of both programs.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrum::core {

// agent.log is deleted, before the next entry is appended, once it is larger than this.
inline constexpr std::uintmax_t AGENT_LOG_MAX_BYTES = 1048576;

// Writes "[agent] <message>" to standard error and appends "<RFC 3339 UTC time> <message>" to
// agent.log in the data folder. Never fails towards the caller.
void agent_log(std::string_view message);

}  // namespace kestrum::core
