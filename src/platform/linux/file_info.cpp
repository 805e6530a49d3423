#include "platform/file_info.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrum::platform {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDeltaSec = 11644473600;
constexpr std::int64_t kTicksPerSec = 10000000;

FileTime file_time_from_unix(std::int64_t sec, std::int64_t nsec) {
  if (sec < -kEpochDeltaSec) return 0;
  const auto since_1601 = static_cast<std::uint64_t>(sec + kEpochDeltaSec);
  return since_1601 * kTicksPerSec + static_cast<std::uint64_t>(nsec / 100);
}

bool names_nothing(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace

FileTime file_time_from_wall(WallTime t) { return file_time_from_unix(t.sec, t.nsec); }

std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow_links) {
  return file_info_native(path.native(), follow_links);
}

std::optional<FileInfo> file_info_native(const std::filesystem::path::string_type& native_path, bool follow_links) {
  if (native_path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st {};
  const int rc = follow_links ? ::stat(native_path.c_str(), &st) : ::lstat(native_path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  FileInfo info;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_link = S_ISLNK(st.st_mode);
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.last_write = file_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return info;
}

Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir, FileIdentity* identity) {
  if (names_nothing(dir)) return Error{std::generic_category().message(ENOENT)};
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Error{std::generic_category().message(errno)};
  if (identity != nullptr) {
    struct stat st {};
    if (::fstat(::dirfd(d), &st) != 0) {
      const int err = errno;
      ::closedir(d);
      return Error{std::generic_category().message(err)};
    }
    *identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;  // the end, or an entry that could not be read
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = e->d_name;
    switch (e->d_type) {
      case DT_DIR: entry.kind = EntryKind::kDir; break;
      case DT_LNK: entry.kind = EntryKind::kLink; break;
      case DT_UNKNOWN: entry.kind = EntryKind::kUnknown; break;
      default: entry.kind = EntryKind::kOther; break;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

}  // namespace kestrum::platform
