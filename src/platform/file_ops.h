// Files written step by step with chosen permission bits, and advisory lock files. The self-update
// writes a new executable with these: it must end up with the old one's permissions and reach the
// disk before it is renamed into place, and only one install may work in a folder at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/descriptor.h"

namespace kestrum::platform {

// A file open for writing. Closed by `close` or, ignoring errors, when dropped.
class OutputFile {
 public:
  // Creates or truncates `path` and gives it exactly the permission bits `mode` (the process's
  // umask does not narrow them, and an existing file's bits are replaced).
  static Result<OutputFile> create(const std::filesystem::path& path, std::filesystem::perms mode);

  OutputFile(OutputFile&&) noexcept = default;
  OutputFile& operator=(OutputFile&&) noexcept = default;

  // Writes every byte, retrying interrupted writes.
  Status write(std::string_view bytes);
  // Flushes the file's content and metadata to the disk.
  Status sync();
  // Closes the file; an error here means written data may not have reached the file.
  Status close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  Descriptor fd_;
};

// An exclusive advisory lock on a file, held until the object is dropped. The system releases it
// when the process ends, so a crashed holder never leaves a stale lock behind. The lock file itself
// stays in place (removing it would let two processes lock two different files of one name).
class FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);
  explicit FileLock(int fd) : fd_(fd) {}
  Descriptor fd_;  // closing it releases the lock
};

// Opens (creating it private to the user when missing) and locks `path` without waiting. nullopt
// when another holder has it locked, in this process or another; an error when the file cannot be
// opened or locked for another reason.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

}  // namespace kestrum::platform
