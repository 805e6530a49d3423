// File-system calls that need more than the standard library offers: owner-only permissions,
// flushing to disk, the running executable.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace kestrum::platform {

// Creates `dir` and every missing parent; folders created here are private to the user.
Status create_private_dirs(const std::filesystem::path& dir);

// Creates or truncates `path` (private to the user), writes every byte (retrying interrupted
// writes), flushes it to the disk when `sync` is set, and closes it. The file is closed in every
// case; on failure it keeps whatever was written.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool sync);

// Takes group and other access away from an existing folder (mode 0700), so a folder made with wider
// permissions before (by hand, by an older version) becomes private too.
Status make_dir_private(const std::filesystem::path& dir);

// Takes group and other access away from an existing file (mode 0600), so a file made or moved
// with wider permissions before becomes private too. (Nothing to do where files are private to
// their folder's owner anyway.)
Status make_file_private(const std::filesystem::path& path);

// Appends `bytes` to `path`, creating it private to the user when missing; an existing file with
// group or other access is made private (0600) first.
Status append_private_file(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` to `path` and flushes the file's data to the disk before it returns. With
// `create` the file is made anew first (emptied, or created private to the user); without it a
// missing file is an error. On failure the file may hold part of the bytes.
Status append_synced(const std::filesystem::path& path, std::string_view bytes, bool create);

// Renames `from` to `to`, replacing the file there, with the system's error text on failure. Where
// the system will not replace the file of a running program (Windows), that file is first renamed
// to `aside` (an earlier one there is removed first) and moved back when the rename still fails;
// `aside` then stays until a later call can remove it.
Status replace_running_file(const std::filesystem::path& from, const std::filesystem::path& to,
                            const std::filesystem::path& aside);

// Path of the running executable, or the system's error text when it cannot be found.
Result<std::filesystem::path> current_exe_path();
// The same, read from `link`: the system's link to the running executable ("/proc/self/exe" here).
// A replaced executable's link target ends in " (deleted)"; the path without it is answered.
Result<std::filesystem::path> executable_path_from_link(const std::filesystem::path& link);

}  // namespace kestrum::platform

namespace kestrum::platform {

// Reads a whole regular file. The error text tells why ("No such file or directory", ...). A file
// of more than `max_bytes` is refused before anything is read ("file is larger than N bytes").
Result<std::string> read_file(const std::filesystem::path& path,
                              std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
// True when nothing exists at `path` (a dangling link counts as nothing).
bool path_missing(const std::filesystem::path& path);

}  // namespace kestrum::platform
