#include "platform/file_read.h"

#include "platform/windows/win_util.h"

#include <fcntl.h>
#include <io.h>

#include <utility>

namespace kestrum::platform {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  if (win::has_nul(path)) return win::error_of(ERROR_FILE_NOT_FOUND);
  // Every sharing right granted: the writing program may go on writing, renaming and removing.
  win::Handle h(::CreateFileW(win::system_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::last_error();
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return win::error_of(ERROR_INVALID_FUNCTION);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return win::last_error();
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return win::error_of(ERROR_TOO_MANY_OPEN_FILES);
  h.release();  // the descriptor owns it now
  return ReadOnlyFile(fd, size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0);
}

Result<std::size_t> ReadOnlyFile::read_at(std::uint64_t offset, char* out, std::size_t count) {
  if (fd_.get() < 0) return win::error_of(ERROR_INVALID_HANDLE);
  const HANDLE h = handle_of(fd_.get());
  std::size_t got = 0;
  while (got < count) {
    const std::uint64_t at = offset + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = count - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count - got);
    DWORD n = 0;
    if (!::ReadFile(h, out + got, want, &n, &where)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      return win::error_of(err);
    }
    if (n == 0) break;  // the end of the file
    got += n;
  }
  return got;
}

}  // namespace kestrum::platform
