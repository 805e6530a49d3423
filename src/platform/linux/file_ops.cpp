#include "platform/file_ops.h"

#include "platform/linux/posix_io.h"
#include "platform/native.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kestrum::platform {
namespace {

using posix::errno_error;

}  // namespace

void os::close_descriptor(int fd) { ::close(fd); }

Result<OutputFile> OutputFile::create(const std::filesystem::path& path, std::filesystem::perms mode) {
  const auto bits = static_cast<mode_t>(mode & std::filesystem::perms::mask);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, bits & 0700);
  if (fd < 0) return errno_error(errno);
  // The mode given to open() is narrowed by the umask and ignored for an existing file.
  if (::fchmod(fd, bits) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_error(err);
  }
  return OutputFile(fd);
}

Status OutputFile::write(std::string_view bytes) {
  if (fd_.get() < 0) return errno_error(EBADF);
  return posix::write_all(fd_.get(), bytes);
}

Status OutputFile::sync() {
  if (fd_.get() < 0) return errno_error(EBADF);
  if (::fsync(fd_.get()) != 0) return errno_error(errno);
  return {};
}

Status OutputFile::close() {
  if (fd_.get() < 0) return errno_error(EBADF);
  const int fd = fd_.release();
  if (::close(fd) != 0 && errno != EINTR) return errno_error(errno);
  return {};
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  // The holder removes the lock file before it lets go, so a descriptor opened just before that
  // removal can be locked afterwards while a newer file at the path is locked by someone else.
  // A lock counts only when the path still names the file that was locked; otherwise try again.
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return errno_error(errno);
    // flock() locks belong to the open file description, so a second open of the same file in
    // this process conflicts just as another process does.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      ::close(fd);
      if (err == EWOULDBLOCK) return std::optional<FileLock>();
      return errno_error(err);
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) {
      const int err = errno;
      ::close(fd);
      return errno_error(err);
    }
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return std::optional<FileLock>(FileLock(fd));
    }
    ::close(fd);
  }
}

}  // namespace kestrum::platform
