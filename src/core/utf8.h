// UTF-8 checks and repair.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrum::core {

// Length of the valid UTF-8 sequence starting at s[i] (1 to 4), or 0 when the bytes there do not
// begin a valid sequence (bad lead byte, bad continuation, overlong form, surrogate, > U+10FFFF,
// truncated).
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// Every maximal invalid subsequence replaced by U+FFFD (the replacement the Unicode standard
// recommends, as browsers and most languages' lossy decoders do).
std::string to_utf8_lossy(std::string_view s);
// Appends the lossy form of `s` to `out`.
void append_utf8_lossy(std::string& out, std::string_view s);

// The first `max_chars` characters of `s` (a shorter text whole). A cut never splits a valid
// multi-byte sequence; a byte that begins no valid sequence counts as one character.
std::string_view utf8_prefix(std::string_view s, std::size_t max_chars);

// A path from UTF-8 text, and UTF-8 text from a path (unconvertible parts become U+FFFD). Windows
// paths are UTF-16 inside, and the standard library's plain conversions there use the ANSI code
// page: every path that becomes text or comes from text goes through these.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8_lossy(const std::filesystem::path& path);
// A path as text without repair: its bytes as they are where paths are bytes (Linux; not
// necessarily UTF-8), UTF-8 where they are UTF-16 (Windows; an unpaired surrogate becomes U+FFFD).
// For names that are matched or compared, where a repaired text could match what the bytes do not.
std::string path_text(const std::filesystem::path& path);

}  // namespace kestrum::core
