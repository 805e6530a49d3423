#include "platform/fs.h"

#include "platform/windows/win_util.h"

#include <string>
#include <vector>

namespace kestrum::platform {
namespace {

using win::has_nul;

// Sharing rights for files the agent reads: other programs may write, rename and remove.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// Windows has no permission bits: folders and files under the user's profile inherit access rights
// that leave other users out, so "private" asks for nothing beyond creating them.
Status create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (has_nul(dir)) return win::error_of(ERROR_INVALID_NAME);
  const std::wstring native = win::system_path(dir);
  const DWORD attrs = ::GetFileAttributesW(native.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    Status parent = create_private_dirs(dir.parent_path());
    if (!parent) return parent;
  }
  if (!::CreateDirectoryW(native.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return win::last_error();
  }
  return {};
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  if (has_nul(path)) return win::error_of(ERROR_INVALID_NAME);
  win::Handle h(::CreateFileW(win::system_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::last_error();
  Status result = win::write_all(h.get(), bytes);
  if (result && sync && !::FlushFileBuffers(h.get())) result = win::last_error();
  return result;
}

Status make_dir_private(const std::filesystem::path& dir) {
  if (has_nul(dir)) return win::error_of(ERROR_INVALID_NAME);
  const DWORD attrs = ::GetFileAttributesW(win::system_path(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::last_error();
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return win::error_of(ERROR_DIRECTORY);
  return {};
}

Status make_file_private(const std::filesystem::path& path) {
  if (has_nul(path)) return win::error_of(ERROR_INVALID_NAME);
  // A file takes its access from the user's profile folder it lies in.
  if (::GetFileAttributesW(win::system_path(path).c_str()) == INVALID_FILE_ATTRIBUTES) return win::last_error();
  return {};
}

Status append_private_file(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path)) return win::error_of(ERROR_INVALID_NAME);
  // Append-only access: every write goes to the end, whoever else appends meanwhile.
  win::Handle h(::CreateFileW(win::system_path(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::last_error();
  return win::write_all(h.get(), bytes);
}

Status append_synced(const std::filesystem::path& path, std::string_view bytes, bool create) {
  if (has_nul(path)) return win::error_of(ERROR_INVALID_NAME);
  // A new file is written from its start; an existing one through append-only access.
  win::Handle h(::CreateFileW(win::system_path(path).c_str(), create ? GENERIC_WRITE : FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::last_error();
  Status result = win::write_all(h.get(), bytes);
  if (result && !::FlushFileBuffers(h.get())) result = win::last_error();
  return result;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  if (has_nul(path)) return win::error_of(ERROR_FILE_NOT_FOUND);
  win::Handle h(::CreateFileW(win::system_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win::last_error();
  // Only files on disk: a pipe or a device under the name is refused instead of read without end.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return win::error_of(ERROR_INVALID_FUNCTION);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return win::last_error();
  const auto too_large = [max_bytes] { return Error{"file is larger than " + std::to_string(max_bytes) + " bytes"}; };
  if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(size.QuadPart));
  std::vector<char> buf(65536);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return win::last_error();
    if (n == 0) break;
    if (n > max_bytes - out.size()) return too_large();  // it grew while being read
    out.append(buf.data(), n);
  }
  return out;
}

bool path_missing(const std::filesystem::path& path) {
  if (has_nul(path)) return true;
  // Opened through links, so a dangling link counts as nothing.
  win::Handle h(::CreateFileW(win::system_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.valid()) return false;
  const DWORD err = ::GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

// A running program's file can be renamed but not replaced or removed: it is moved aside first.
Status replace_running_file(const std::filesystem::path& from, const std::filesystem::path& to,
                            const std::filesystem::path& aside) {
  if (has_nul(from) || has_nul(to) || has_nul(aside)) return win::error_of(ERROR_INVALID_NAME);
  const std::wstring source = win::system_path(from);
  const std::wstring target = win::system_path(to);
  const std::wstring moved_aside = win::system_path(aside);
  constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(source.c_str(), target.c_str(), kReplace)) return {};
  const DWORD err = ::GetLastError();
  if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return win::error_of(err);
  // A folder in the file's place is no running program: it stays where it is.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return win::error_of(err);
  (void)::DeleteFileW(moved_aside.c_str());  // left by an earlier replacement; fails while that one runs
  if (!::MoveFileExW(target.c_str(), moved_aside.c_str(), kReplace)) return win::error_of(err);
  if (::MoveFileExW(source.c_str(), target.c_str(), kReplace)) return {};
  const DWORD second = ::GetLastError();
  (void)::MoveFileExW(moved_aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  return win::error_of(second);
}

Result<std::filesystem::path> current_exe_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return win::last_error();
    if (n < buf.size()) {
      buf.resize(n);
      return win::ordinary_path(std::move(buf));
    }
    if (buf.size() >= 32768) return win::error_of(ERROR_INSUFFICIENT_BUFFER);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace kestrum::platform
