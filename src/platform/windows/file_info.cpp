// File metadata from an open handle (attributes, reparse tag, size, last-write time, volume and
// file index), folder listings from FindFirstFileEx.
#include "platform/file_info.h"

#include "platform/windows/win_util.h"

namespace kestrum::platform {
namespace {

// Symbolic links and junctions count as links; other reparse points (cloud files, deduplicated
// files) are ordinary files and folders.
bool is_link_tag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

win::Handle open_for_metadata(const std::wstring& path, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return win::Handle(::CreateFileW(win::system_path_native(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   flags, nullptr));
}

}  // namespace

FileTime file_time_from_wall(WallTime t) {
  if (t.sec < -win::kEpochDeltaSec) return 0;
  return static_cast<std::uint64_t>(t.sec + win::kEpochDeltaSec) * win::kTicksPerSec + t.nsec / 100;
}

std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow_links) {
  return file_info_native(path.native(), follow_links);
}

std::optional<FileInfo> file_info_native(const std::filesystem::path::string_type& native_path, bool follow_links) {
  if (native_path.empty() || native_path.find(L'\0') != std::wstring::npos) return std::nullopt;
  win::Handle h = open_for_metadata(native_path, follow_links);
  if (!h.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h.get(), &bh)) return std::nullopt;
  FileInfo info;
  info.is_dir = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!follow_links && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        is_link_tag(tag.ReparseTag)) {
      info.is_link = true;
      info.is_dir = false;  // a link is reported as a link, whatever it points at
    }
  }
  info.size = info.is_dir ? 0 : (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
  info.last_write = win::ticks(bh.ftLastWriteTime);
  info.identity = win::identity_of(bh);
  return info;
}

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir, FileIdentity* identity) {
  if (win::has_nul(dir) || dir.empty()) return win::error_of(ERROR_FILE_NOT_FOUND);
  if (identity != nullptr) {
    win::Handle h = open_for_metadata(dir.native(), true);
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!h.valid() || !::GetFileInformationByHandle(h.get(), &bh)) return win::last_error();
    if ((bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return win::error_of(ERROR_DIRECTORY);
    *identity = win::identity_of(bh);
  }
  const std::wstring pattern = win::system_path(dir / L"*");
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> out;
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return out;  // an empty folder (no "." either, on some file systems)
    return win::error_of(err);
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry entry;
    entry.name = std::wstring(name);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(found.dwReserved0)) {
      entry.kind = EntryKind::kLink;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = EntryKind::kDir;
    } else {
      entry.kind = EntryKind::kOther;
    }
    out.push_back(std::move(entry));
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return out;
}

}  // namespace kestrum::platform
