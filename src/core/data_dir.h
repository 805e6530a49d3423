// The data folder that holds every file of both programs, and atomic file replacement.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kestrum::core {

// The roaming application-data folder + "kestrum" (or "./kestrum" when the folder is unknown).
// Every call resolves the folder again and creates it (private to the user) when missing, or
// takes group and other access away from it; a failure is ignored and the path returned all the
// same.
std::filesystem::path data_dir();

// Replaces `path` with `bytes`: writes `path` + ".tmp" (private to the user), flushes it to the
// disk, then renames it over `path`. On failure the target keeps its old content and the
// temporary file is removed (a full disk keeps no empty or partial ones).
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Whether files can be written in `dir` now: writes a small file there (a block's worth, flushed
// to the disk) and removes it. The error tells why not: a read-only or full disk, no access.
Status check_writable(const std::filesystem::path& dir);

// Removes the temporary files a program that ended halfway through a write left in `dir`: every
// regular file whose name ends in ".tmp" (those of `write_atomic` and `check_writable`), removed
// by name without being opened, so whatever one holds (config.json.tmp holds the device token)
// is never read. For start-up, once the program is the one agent on the folder; a failed
// removal is ignored.
void remove_temporary_files(const std::filesystem::path& dir);

// Whether file `a` is older than file `b`, for files of one kind whose names say their age.
using OlderFile = bool (*)(const std::filesystem::path& a, const std::filesystem::path& b);
// Byte order of the file names: age order for names that hold a fixed-width time.
bool older_by_name(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes the oldest of `files` (in the order `older` gives) until at most `keep` remain. A removal
// that fails is ignored and counts as done.
void keep_newest(std::vector<std::filesystem::path> files, std::size_t keep, OlderFile older = older_by_name);

}  // namespace kestrum::core
