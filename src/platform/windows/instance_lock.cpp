// The agent's claims on Windows: a byte-range lock on the lock file, taken on one byte far past
// its content (byte-range locks also stop other handles' reads, and a later launch must read the
// description), and a named mutex in the session's namespace for the name.
#include "platform/instance_lock.h"

#include "platform/windows/win_util.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <utility>

namespace kestrum::platform {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The locked byte: 2^62, where no description reaches.
constexpr DWORD kLockOffsetHigh = 0x40000000;
constexpr int kLockTries = 100;

std::optional<FileIdentity> identity_of_handle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return win::identity_of(info);
}

bool names(const std::filesystem::path& path, HANDLE h) {
  const std::optional<FileIdentity> held = identity_of_handle(h);
  const std::optional<FileInfo> named = file_info(path, /*follow_links=*/false);
  return held && named && named->identity == *held;
}

}  // namespace

std::int64_t current_process_id() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

Result<std::optional<InstanceLockFile>> InstanceLockFile::take(const std::filesystem::path& path) {
  if (win::has_nul(path)) return win::error_of(ERROR_INVALID_NAME);
  const std::wstring system = win::system_path(path);
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    HANDLE opened = ::CreateFileW(system.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
      const DWORD first = ::GetLastError();
      opened = ::CreateFileW(system.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
      if (opened == INVALID_HANDLE_VALUE) {
        return Error{"cannot open the instance lock " + win::to_utf8(path.native()) + ": " + win::error_text(first)};
      }
    }
    win::Handle h(opened);
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::optional<InstanceLockFile>();
      return Error{"cannot take the instance lock: " + win::error_text(err)};
    }
    // Replaced between the open and the lock: the lock counts only on the file the path names.
    if (!names(path, h.get())) continue;
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h.get()), _O_RDWR | _O_BINARY);
    if (fd < 0) return win::error_of(ERROR_TOO_MANY_OPEN_FILES);
    h.release();  // the descriptor owns it now
    return std::optional<InstanceLockFile>(InstanceLockFile(fd, path));
  }
  return Error{"cannot take the instance lock: " + win::to_utf8(path.native()) + " keeps being replaced"};
}

Status InstanceLockFile::write(std::string_view text) {
  const HANDLE h = handle_of(fd_.get());
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN)) return win::last_error();
  if (!::SetEndOfFile(h)) return win::last_error();
  return win::write_all(h, text);
}

bool InstanceLockFile::still_named() const { return names(path_, handle_of(fd_.get())); }

NameClaim& NameClaim::operator=(NameClaim&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

NameClaim::~NameClaim() {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void NameClaim::drain() {}  // a mutex queues nothing

Result<NameClaimResult> claim_name(std::string_view name) {
  // "Local\": the logon session's namespace, which is this user's.
  const std::wstring full = L"Local\\kestrum-" + win::to_wide(name);
  HANDLE h = ::CreateMutexW(nullptr, FALSE, full.c_str());
  if (h == nullptr) {
    // A name of another kind of object, or one this user may not open: not this user's agent.
    const DWORD err = ::GetLastError();
    if (err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_HANDLE) return NameClaimResult(NameSquatted{});
    return win::error_of(err);
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return NameClaimResult(NameHeld{});
  }
  return NameClaimResult(NameClaim(reinterpret_cast<std::intptr_t>(h)));
}

}  // namespace kestrum::platform
