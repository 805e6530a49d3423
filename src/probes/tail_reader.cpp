#include "probes/tail_reader.h"

#include <algorithm>
#include <cstring>

#include "probes/probe_io.h"

#if KESTRUM_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace kestrum::probes {

bool text_is_utf8(std::string_view bytes) {
#if KESTRUM_HAVE_SIMDJSON
  return simdjson::validate_utf8(bytes.data(), bytes.size());
#else
  return core::is_valid_utf8(bytes);
#endif
}

char* TailReader::window(std::size_t bytes) {
  if (bytes > capacity_) {
    window_.reset();  // the old window goes before the new one is taken
    window_ = std::make_unique_for_overwrite<char[]>(bytes + TAIL_READ_PADDING);
    capacity_ = bytes;
  }
  return window_.get();
}

void TailReader::trim(std::size_t keep) {
  if (capacity_ > keep) {
    window_.reset();
    capacity_ = 0;
  }
}

std::optional<std::string_view> TailReader::read_complete(const std::filesystem::path& path, std::uint64_t offset,
                                                          std::uint64_t cap) {
  auto file = probe_open_file(path);
  if (!file) return std::nullopt;
  const std::uint64_t size = file->size_at_open();
  const std::uint64_t left = size > offset ? size - offset : 0;
  const auto want = static_cast<std::size_t>(std::min(left, cap));
  if (want == 0) return std::string_view();
  char* buf = window(want);
  auto got = probe_read_at(*file, offset, buf, want);
  if (!got) return std::nullopt;
  std::memset(buf + *got, ' ', TAIL_READ_PADDING);
  const std::string_view read(buf, *got);
  const std::size_t last_lf = read.rfind('\n');
  if (last_lf != std::string_view::npos) return read.substr(0, last_lf + 1);
  if (read.size() == cap) return read;  // one line longer than the cap: passed on in pieces
  return std::string_view();
}

std::optional<std::string_view> TailReader::read_head(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = probe_open_file(path);
  if (!file) return std::nullopt;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(file->size_at_open(), max_bytes));
  if (want == 0) return std::string_view();
  char* buf = window(want);
  auto got = probe_read_at(*file, 0, buf, want);
  if (!got) return std::nullopt;
  std::memset(buf + *got, ' ', TAIL_READ_PADDING);
  return std::string_view(buf, *got);
}

}  // namespace kestrum::probes
