// The headless agent's console: results on standard output, the usage text and "error: " messages
// on standard error, every message ending in a newline. None of it goes to agent.log.
#pragma once

#include <string_view>

namespace kestrum::headless {

// The name the program calls itself in every text: the installed command and its service.
inline constexpr std::string_view PROGRAM_NAME = "kestrum-agent";

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_ERROR = 1;

// Writes `text` and a newline to standard output.
void print_line(std::string_view text);

// Writes the usage text to standard error and answers EXIT_ERROR.
int print_usage();

// Flushes standard output (so lines printed before the error are kept in order), writes
// "error: " + `message` and a newline to standard error, and answers EXIT_ERROR.
int print_error(std::string_view message);

// Ends the process with `code` once both streams are flushed. Static objects are not destroyed,
// so no destructor races a thread that is still running.
[[noreturn]] void exit_process(int code);

}  // namespace kestrum::headless
