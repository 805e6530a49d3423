// Finding other programs' session files: a bounded folder walk, the recency test, the cached
// search for folders that hold live session logs, and the identifier that tells files apart.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probes/probe_env.h"

namespace kestrum::probes {

// A session file is live while its last write is at most this old.
inline constexpr std::int64_t RECENT_WINDOW_SECS = 600;
// A probe's cached folder search is redone once it is this old.
inline constexpr std::int64_t LIST_CACHE_SECS = 300;
// Folders the walk never enters: repository internals, build output, packages, browser caches.
inline constexpr std::array<std::string_view, 6> WALK_SKIPPED_DIRS = {
    ".git", "Cache", "target", "GPUCache", "Code Cache", "node_modules"};

// One file the walk accepted.
struct FoundFile {
  std::filesystem::path path;  // the walked folder joined with the entry's name
  std::uint64_t size = 0;      // as listed
  std::string id;              // path_file_id(path)

  friend bool operator==(const FoundFile&, const FoundFile&) = default;
};

// Answers whether a last-write time is wanted.
using WalkFilter = std::function<bool(FileTime last_write)>;

// Appends to `out`, depth first and in listing order, every file below `dir` (at most
// `max_depth - depth` folder levels down) whose name is `wanted_name` (or, without one, whose
// extension is "jsonl") and whose last-write time the filter accepts. Links to folders are
// followed; other links are judged as files by their own metadata. Folders named in
// WALK_SKIPPED_DIRS are never entered, nor, with `skip_hidden`, folders whose name begins with "."
// (except ".aider"). Folders that cannot be listed are passed over.
void walk_dir(const std::filesystem::path& dir, std::uint32_t depth, std::uint32_t max_depth,
              const WalkFilter& filter, std::optional<std::string_view> wanted_name, bool skip_hidden,
              std::vector<FoundFile>& out);

// True when `last_write` is not after `now` and at most RECENT_WINDOW_SECS before it.
bool is_recent(FileTime now, FileTime last_write);

// The distinct folders, at most `max_depth` levels below `root` (the root is level 0), that
// directly hold a "jsonl" file written within RECENT_WINDOW_SECS, in the order the walk meets them.
std::vector<std::filesystem::path> collect_recent_folders(const std::filesystem::path& root,
                                                          std::uint32_t max_depth,
                                                          const ProbeClock& clock = system_probe_clock());

// The list without the entries whose `id` an earlier entry already has.
std::vector<FoundFile> dedupe_found_files(std::vector<FoundFile> files);

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);

// 16 lower-case hex digits of the FNV-1a hash of the path's UTF-8 text with backslashes turned into
// slashes, so both separator styles give the same identifier.
std::string path_file_id(const std::filesystem::path& path);

// The extension of a file name (after its last "."), or nullopt: a name whose only "." is its first
// character, and "..", have none.
std::optional<std::string_view> file_name_extension(std::string_view name);
// The file name without its extension.
std::string_view file_name_stem(std::string_view name);

// A probe's kept result of its deep folder search. The list is reused while it is younger than
// LIST_CACHE_SECS whole seconds (or while the monotonic clock reads earlier than when it was made);
// otherwise the search runs again and its result, empty or not, is kept with the current instant.
// The lock is held through the search.
class FolderCache {
 public:
  using Search = std::function<std::vector<std::filesystem::path>()>;
  std::vector<std::filesystem::path> get(const ProbeClock& clock, const Search& search);

 private:
  std::mutex lock_;
  std::vector<std::filesystem::path> folders_;
  std::optional<std::chrono::steady_clock::time_point> made_;
};

}  // namespace kestrum::probes
