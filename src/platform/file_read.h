// Reading other programs' files without disturbing them: opened read-only, only regular files
// (a named pipe or a device under a log's name is refused instead of blocking or reading without
// end), and read at chosen offsets so the writer's own position never matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "platform/descriptor.h"

namespace kestrum::platform {

class ReadOnlyFile {
 public:
  // Opens `path` (links followed) for reading. Fails when it cannot be opened or is not a regular
  // file. Other programs can go on writing, renaming and removing the file meanwhile.
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
  ReadOnlyFile& operator=(ReadOnlyFile&&) noexcept = default;

  // The file's size when it was opened.
  std::uint64_t size_at_open() const { return size_; }

  // Reads up to `count` bytes starting `offset` bytes into the file; fewer only at the end of the
  // file. Returns the number of bytes placed in `out`.
  Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t count);

 private:
  ReadOnlyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  Descriptor fd_;
  std::uint64_t size_ = 0;
};

}  // namespace kestrum::platform
