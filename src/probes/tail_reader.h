// The one reader of append-only session logs. A log is followed from where the previous scan
// stopped: a newly seen log from 64 KiB before its end, at most 1 MiB per log per scan, and only
// complete lines, so a line being written is read once it is finished. Bytes that are not UTF-8
// are repaired (each invalid sequence becomes U+FFFD) before a line is handed on.
//
// The reader holds one read window, reused from log to log: a scan never holds more than one
// window's worth of any log in memory, however large the log or its lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace kestrum::probes {

// A newly seen log is read from this many bytes before its end.
inline constexpr std::uint64_t TAIL_FIRST_BYTES = 65536;
// The most bytes read from one log in one scan.
inline constexpr std::uint64_t TAIL_MAX_BYTES = 1048576;

// Bytes past the end of what was read that the read window keeps readable (set to spaces), so a
// parser that reads ahead in blocks (simdjson) can read a line where it lies.
inline constexpr std::size_t TAIL_READ_PADDING = 64;

// Where reading a newly seen log of `size` bytes starts.
constexpr std::uint64_t first_read_offset(std::uint64_t size) {
  return size >= TAIL_FIRST_BYTES ? size - TAIL_FIRST_BYTES : 0;
}

class TailReader {
 public:
  // Reads the file from `offset` to its end, at most `cap` bytes, and returns the consumed part:
  // everything up to and including the last line feed read; without any line feed, nothing when
  // fewer than `cap` bytes were read and all of them when `cap` were (a line longer than `cap` is
  // passed on in pieces). nullopt when the file cannot be opened or read (also when it is not a
  // regular file): then nothing is consumed. The view lives until the next read.
  std::optional<std::string_view> read_complete(const std::filesystem::path& path, std::uint64_t offset,
                                                std::uint64_t cap = TAIL_MAX_BYTES);

  // The first `max_bytes` bytes of the file (fewer when it is shorter); nullopt when it cannot be
  // opened or read. The view lives until the next read.
  std::optional<std::string_view> read_head(const std::filesystem::path& path, std::size_t max_bytes);

  // Gives the window back to the system when a large read left it bigger than `keep` bytes.
  void trim(std::size_t keep = 256 * 1024);

  std::size_t window_capacity() const { return capacity_; }
  // How many bytes may be read from `p` on (a position in or just after the last read's bytes).
  std::size_t readable_from(const char* p) const {
    return static_cast<std::size_t>(window_.get() + capacity_ + TAIL_READ_PADDING - p);
  }

 private:
  char* window(std::size_t bytes);

  std::unique_ptr<char[]> window_;
  std::size_t capacity_ = 0;
};

// Whether `bytes` are valid UTF-8: is_valid_utf8, through simdjson's vectorised check where the
// build has simdjson.
bool text_is_utf8(std::string_view bytes);

// Hands every line of `bytes` to `on_line` as it is, in order. Lines end at line feeds; a
// carriage return directly before a line feed goes with it; empty lines are lines too. What
// follows the last line feed is one more line when it is not empty (a consumed window without any
// line feed, or the end of a head read).
template <class OnLine>
void for_each_raw_line(std::string_view bytes, OnLine&& on_line) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    const void* lf = std::memchr(bytes.data() + start, '\n', bytes.size() - start);
    const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    start = end + 1;
  }
}

// The line as valid UTF-8 text: itself, or its repaired form (each invalid sequence replaced by
// U+FFFD) in `scratch`.
inline std::string_view repaired_line(std::string_view line, std::string& scratch) {
  if (text_is_utf8(line)) return line;
  scratch.clear();
  core::append_utf8_lossy(scratch, line);
  return scratch;
}

// The lines of `bytes` as for_each_raw_line cuts them, each as valid UTF-8 text (repaired_line).
// `scratch` holds a repaired line.
template <class OnLine>
void for_each_line(std::string_view bytes, std::string& scratch, OnLine&& on_line) {
  const bool valid = text_is_utf8(bytes);
  for_each_raw_line(bytes, [&](std::string_view line) { on_line(valid ? line : repaired_line(line, scratch)); });
}

}  // namespace kestrum::probes
