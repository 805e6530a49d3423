#include "platform/fs.h"

#include "platform/linux/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace kestrum::platform {
namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

using posix::errno_error;
using posix::write_all;

// A path with a NUL byte would be cut short by the system call and name another file.
bool has_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

}  // namespace

Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (has_nul(dir)) return errno_error(EINVAL);
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    Status parent = create_private_dirs(dir.parent_path());
    if (!parent) return parent;
  }
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return errno_error(errno);
  return {};
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  if (has_nul(path)) return errno_error(EINVAL);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return errno_error(errno);
  // A file left from an earlier run may carry wider permissions; the content is private.
  (void)::fchmod(fd, kPrivateFileMode);
  Status result = write_all(fd, bytes);
  if (result && sync && ::fsync(fd) != 0) result = errno_error(errno);
  ::close(fd);
  return result;
}

namespace {

// Takes group and other access away from `path` when it is of the kind `is_kind` accepts
// (`not_kind` otherwise); `stat_of` is stat or lstat.
Status make_private(const std::filesystem::path& path, int (*stat_of)(const char*, struct stat*),
                    bool (*is_kind)(mode_t), int not_kind, mode_t mode) {
  if (has_nul(path)) return errno_error(EINVAL);
  struct stat st {};
  if (stat_of(path.c_str(), &st) != 0) return errno_error(errno);
  if (!is_kind(st.st_mode)) return errno_error(not_kind);
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), mode) != 0) return errno_error(errno);
  return {};
}

}  // namespace

Status make_dir_private(const std::filesystem::path& dir) {
  return make_private(dir, &::stat, [](mode_t m) { return S_ISDIR(m); }, ENOTDIR, kPrivateDirMode);
}

// Never through a link: a link's target is not ours to change.
Status make_file_private(const std::filesystem::path& path) {
  return make_private(path, &::lstat, [](mode_t m) { return S_ISREG(m); }, EINVAL, kPrivateFileMode);
}

Status append_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path)) return errno_error(EINVAL);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return errno_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, kPrivateFileMode);
  Status result = write_all(fd, bytes);
  ::close(fd);
  return result;
}

Status append_synced(const std::filesystem::path& path, std::string_view bytes, bool create) {
  if (has_nul(path)) return errno_error(EINVAL);
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  int fd = ::open(path.c_str(), flags, kPrivateFileMode);
  if (fd < 0) return errno_error(errno);
  // A file left from an earlier run may carry wider permissions; the content is private.
  if (create) (void)::fchmod(fd, kPrivateFileMode);
  Status result = write_all(fd, bytes);
  if (result && ::fdatasync(fd) != 0) result = errno_error(errno);
  ::close(fd);
  return result;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  if (has_nul(path)) return errno_error(ENOENT);
  // Non-blocking, so that a named pipe under the name fails the regular-file test below instead
  // of waiting for a writer; reads of a regular file are not affected by the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return errno_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  const auto too_large = [max_bytes] { return Error{"file is larger than " + std::to_string(max_bytes) + " bytes"}; };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return too_large();
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return errno_error(err);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {  // it grew while being read
      ::close(fd);
      return too_large();
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool path_missing(const std::filesystem::path& path) {
  if (has_nul(path)) return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A running program's file is replaced like any other: the process keeps the old one open.
Status replace_running_file(const std::filesystem::path& from, const std::filesystem::path& to,
                            const std::filesystem::path&) {
  if (has_nul(from) || has_nul(to)) return errno_error(EINVAL);
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error(errno);
  return {};
}

Result<std::filesystem::path> current_exe_path() { return executable_path_from_link("/proc/self/exe"); }

}  // namespace kestrum::platform
