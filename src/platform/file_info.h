// File metadata and folder listings as the AI-session probes need them: a listing that tells
// folders and links apart without reading each entry, and per-path metadata either of the link
// itself or of what it points at. Times are Windows file times so that both builds compare the
// same numbers.
//
// A path holding a NUL byte names nothing: every call treats it as missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"

namespace kestrum::platform {

// 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = std::uint64_t;

// The file time of a wall-clock reading; times before 1601 give 0.
FileTime file_time_from_wall(WallTime t);

// What tells one file or folder apart from every other while both exist, whatever path names it
// (the device and inode number of the file system).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return static_cast<std::size_t>(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
  }
};

struct FileInfo {
  bool is_dir = false;
  bool is_link = false;        // only ever set when links are not followed
  std::uint64_t size = 0;      // bytes
  FileTime last_write = 0;
  FileIdentity identity;       // of the link itself when links are not followed
};

// Metadata of `path`, following symbolic links when `follow_links` is set; nullopt when it cannot be
// read (missing, access denied, a dangling link followed, a link loop).
std::optional<FileInfo> file_info(const std::filesystem::path& path, bool follow_links);
// The same for a path held as its native string, for callers that build paths as plain strings
// and ask about many of them (no std::filesystem::path is made).
std::optional<FileInfo> file_info_native(const std::filesystem::path::string_type& native_path, bool follow_links);

enum class EntryKind : std::uint8_t {
  kDir,      // a folder (not a link)
  kLink,     // a symbolic link, whatever it points at
  kOther,    // a regular file or anything else that is neither
  kUnknown,  // the listing did not say; ask file_info
};

struct DirEntry {
  std::filesystem::path::string_type name;  // as the system returns it
  EntryKind kind = EntryKind::kUnknown;
};

// The entries of a folder in the order the system lists them, "." and ".." left out. Fails when
// the folder cannot be opened; an entry the system cannot deliver ends the listing early. With
// `identity`, also tells which folder was listed (read from the open folder, so it is the one whose
// entries these are).
Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& dir, FileIdentity* identity = nullptr);

}  // namespace kestrum::platform
