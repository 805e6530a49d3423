// UTF-8 checks and repair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrum {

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

}  // namespace kestrum
