// The one log writer of both programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrum::core {

// agent.log is deleted, before the next entry is appended, once it is larger than this.
inline constexpr std::uintmax_t AGENT_LOG_MAX_BYTES = 1048576;

// Writes "[agent] <message>" to standard error and appends "<RFC 3339 UTC time> <message>" to
// agent.log in the data folder, the message in its `log_safe_text` form: one call, one line, so
// a text from outside (a server's reply, a window or file name) cannot add lines of its own.
// Never fails towards the caller.
void agent_log(std::string_view message);

// The message with every control character escaped: line feed, carriage return and tab as "\n",
// "\r" and "\t", the other C0 controls and DEL as "\x1b" and the like, the C1 controls and the
// line and paragraph separators as "\u0085", "\u2028", "\u2029", and a byte that begins no valid
// UTF-8 sequence as "\xff". Any other text, a backslash included, is kept as it is.
std::string log_safe_text(std::string_view message);

}  // namespace kestrum::core
