#include "core/utf8.h"

#include <cstdint>
#include <optional>

#include "platform/path_text.h"

namespace kestrum::core {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

inline bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the maximal prefix of an invalid sequence at s[i] that could still have begun a
// valid one: that whole prefix becomes one replacement character.
std::size_t invalid_run_length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need && i + n < s.size(); ++k) {
    auto d = static_cast<unsigned char>(s[i + n]);
    if (k == 0 ? (d < lo || d > hi) : !is_cont(d)) break;
    ++n;
  }
  return n;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const std::size_t size = s.size();
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c <= 0xDF) {
    return (i + 1 < size && is_cont(static_cast<unsigned char>(s[i + 1]))) ? 2 : 0;
  }
  if (c <= 0xEF) {
    if (i + 2 >= size) return 0;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    auto c2 = static_cast<unsigned char>(s[i + 2]);
    if (!is_cont(c1) || !is_cont(c2)) return 0;
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c <= 0xF4) {
    if (i + 3 >= size) return 0;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (!is_cont(c1) || !is_cont(static_cast<unsigned char>(s[i + 2])) ||
        !is_cont(static_cast<unsigned char>(s[i + 3]))) {
      return 0;
    }
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t size = s.size();
  while (i < size) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t block;
      __builtin_memcpy(&block, s.data() + i, 8);
      if (block & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::string_view s) {
  std::size_t i = 0;
  std::size_t run_start = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence_length(s, i);
    if (n != 0) {
      i += n;
      continue;
    }
    out.append(s.substr(run_start, i - run_start));
    out.append(kReplacement);
    i += invalid_run_length(s, i);
    run_start = i;
  }
  out.append(s.substr(run_start));
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_utf8_lossy(out, s);
  return out;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_chars) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < s.size() && chars < max_chars; ++chars) {
    const std::size_t len = utf8_sequence_length(s, end);
    end += len == 0 ? 1 : len;
  }
  return s.substr(0, end);
}

// Byte paths (Linux) hold the text as it is; wide paths (Windows) are converted by the library.
std::filesystem::path path_from_utf8(std::string_view text) {
  if (std::optional<std::filesystem::path> path = platform::path_from_text(text)) return std::move(*path);
  // Only wide paths refuse a text: repaired, it converts.
  return platform::path_from_text(to_utf8_lossy(text)).value_or(std::filesystem::path());
}

std::string path_text(const std::filesystem::path& path) {
  if (const std::string* bytes = platform::path_bytes(path)) return *bytes;
  return path_to_utf8_lossy(path);
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) {
  // A wide path with a lone surrogate cannot be converted and is replaced whole.
  const std::optional<std::string> text = platform::path_to_text(path);
  return text ? to_utf8_lossy(*text) : std::string("\xEF\xBF\xBD");
}

}  // namespace kestrum::core
