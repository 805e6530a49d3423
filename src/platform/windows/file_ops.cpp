#include "platform/file_ops.h"

#include "platform/native.h"
#include "platform/windows/win_util.h"

#include <fcntl.h>
#include <io.h>

#include <utility>

namespace kestrum::platform {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Hands an open handle to a C runtime descriptor, which closes it from then on.
Result<int> adopt(win::Handle& h, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h.get()), flags | _O_BINARY);
  if (fd < 0) return win::error_of(ERROR_TOO_MANY_OPEN_FILES);
  h.release();
  return fd;
}

}  // namespace

void os::close_descriptor(int fd) { ::_close(fd); }

// Windows has no permission bits: a file gets the access rights its folder hands down. Only the
// read-only attribute follows from `mode` (no write bit for the owner).
Result<OutputFile> OutputFile::create(const std::filesystem::path& path, std::filesystem::perms mode) {
  if (win::has_nul(path)) return win::error_of(ERROR_INVALID_NAME);
  win::Handle h(::CreateFileW(win::system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::last_error();
  if ((mode & std::filesystem::perms::owner_write) == std::filesystem::perms::none) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    if (!::SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic)) return win::last_error();
  }
  Result<int> fd = adopt(h, _O_WRONLY);
  if (!fd) return fd.error();
  return OutputFile(*fd);
}

Status OutputFile::write(std::string_view bytes) {
  if (fd_.get() < 0) return win::error_of(ERROR_INVALID_HANDLE);
  return win::write_all(handle_of(fd_.get()), bytes);
}

Status OutputFile::sync() {
  if (fd_.get() < 0) return win::error_of(ERROR_INVALID_HANDLE);
  if (!::FlushFileBuffers(handle_of(fd_.get()))) return win::last_error();
  return {};
}

Status OutputFile::close() {
  if (fd_.get() < 0) return win::error_of(ERROR_INVALID_HANDLE);
  const int fd = fd_.release();
  if (::_close(fd) != 0) return win::last_error();
  return {};
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  if (win::has_nul(path)) return win::error_of(ERROR_INVALID_NAME);
  // The holder removes the lock file before it lets go. Where the system unlinks a name at once
  // (POSIX delete semantics), a handle opened just before that removal can be locked afterwards
  // while a newer file at the path is locked by someone else: a lock counts only when the path
  // still names the file that was locked; otherwise try again. (Where the name stays until the
  // last handle closes, the open itself fails meanwhile.)
  for (;;) {
    win::Handle h(::CreateFileW(win::system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return win::last_error();
    // Byte-range locks belong to the handle, so a second open of the same file in this process
    // conflicts just as another process does.
    OVERLAPPED whole{};
    if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::optional<FileLock>();
      return win::error_of(err);
    }
    BY_HANDLE_FILE_INFORMATION held{};
    if (!::GetFileInformationByHandle(h.get(), &held)) return win::last_error();
    const std::optional<FileInfo> named = file_info(path, /*follow_links=*/true);
    if (named && named->identity == win::identity_of(held)) {
      Result<int> fd = adopt(h, _O_RDWR);
      if (!fd) return fd.error();
      return std::optional<FileLock>(FileLock(*fd));
    }
  }
}

}  // namespace kestrum::platform
