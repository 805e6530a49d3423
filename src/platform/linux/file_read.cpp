#include "platform/file_read.h"

#include "platform/linux/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

namespace kestrum::platform {
namespace {

using posix::errno_error;

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return errno_error(ENOENT);
  // Non-blocking so that opening a named pipe returns at once; it is refused just below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  return ReadOnlyFile(fd, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, char* out, std::size_t count) {
  if (fd_.get() < 0) return errno_error(EBADF);
  std::size_t got = 0;
  while (got < count) {
    const std::uint64_t at = offset + got;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return errno_error(EINVAL);
    const ssize_t n = ::pread(fd_.get(), out + got, count - got, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (n == 0) break;  // the end of the file
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace kestrum::platform
