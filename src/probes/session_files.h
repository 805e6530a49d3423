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
#include <unordered_set>
#include <vector>

#include "platform/clock.h"
#include "platform/file_info.h"

namespace kestrum::probes {

using platform::FileTime;

// The clock's wall-clock reading as a file time (100-ns ticks since 1601).
inline FileTime file_time_now(const platform::Clock& clock) { return platform::file_time_from_wall(clock.wall_now()); }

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

// What a walk looks for and how far it goes.
struct WalkOptions {
  // Folder levels below the start folder that are entered (0: the start folder only).
  std::uint32_t max_depth = 0;
  // The file name wanted; without one, every file whose extension is "jsonl".
  std::optional<std::string_view> wanted_name = std::nullopt;
  // Folders whose name begins with "." are not entered (".aider" excepted).
  bool skip_hidden = false;
};

// The walks of one scan. Appends to `out`, depth first and in listing order, every file below `dir`
// (at most `options.max_depth` folder levels down) whose name is wanted and whose last-write time
// the filter accepts. Links to folders are followed; other links are judged as files by their own
// metadata. Folders named in WALK_SKIPPED_DIRS are never entered, nor hidden ones when asked.
// Folders that cannot be listed are passed over, and no folder is listed once the scan's time
// limit (probe_io.h) has passed.
//
// Every real folder (device and inode) is listed at most once over all walks of one `FileWalk`,
// so a link back to a folder already walked, to one of its own ancestors or to a sibling adds
// nothing; and every real file is reported once, under the first path that found it, so its
// identifier stays the one of that path.
class FileWalk {
 public:
  void walk(const std::filesystem::path& dir, const WalkOptions& options, const WalkFilter& filter,
            std::vector<FoundFile>& out);

 private:
  void walk_folder(const std::filesystem::path& dir, std::uint32_t depth, const WalkOptions& options,
                   const WalkFilter& filter, std::vector<FoundFile>& out);

  std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> folders_;
  std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> files_;
};

// One walk with a `FileWalk` of its own.
void walk_dir(const std::filesystem::path& dir, const WalkOptions& options, const WalkFilter& filter,
              std::vector<FoundFile>& out);

// A probe's kept result of its deep folder search. The list is reused while it is younger than
// LIST_CACHE_SECS whole seconds (or while the monotonic clock reads earlier than when it was made);
// otherwise the search runs again and its result, empty or not, is kept with the current instant.
// The lock is held through the search.
class FolderCache {
 public:
  using Search = std::function<std::vector<std::filesystem::path>()>;
  std::vector<std::filesystem::path> get(const platform::Clock& clock, const Search& search);

 private:
  std::mutex lock_;
  std::vector<std::filesystem::path> folders_;
  std::optional<std::chrono::steady_clock::time_point> made_;
};

// True when `last_write` is not after `now` and at most RECENT_WINDOW_SECS before it.
bool is_recent(FileTime now, FileTime last_write);

// The distinct folders, at most `max_depth` levels below `root` (the root is level 0), that
// directly hold a "jsonl" file written within RECENT_WINDOW_SECS, in the order the walk meets them.
std::vector<std::filesystem::path> collect_recent_folders(const std::filesystem::path& root,
                                                          std::uint32_t max_depth,
                                                          const platform::Clock& clock = platform::system_clock());

// The live logs of a log-folder probe. The folders come from `cache` (redone by `search` once
// LIST_CACHE_SECS old); each is walked `walk_depth` levels deep for its "jsonl" files written
// within RECENT_WINDOW_SECS of the wall clock read just before that folder's walk; one `FileWalk`
// serves all folders, and the result goes through `dedupe_found_files`.
std::vector<FoundFile> find_recent_logs(FolderCache& cache, const platform::Clock& clock,
                                        const FolderCache::Search& search,
                                        std::uint32_t walk_depth = 0);
// The same with the usual search: `collect_recent_folders` of `root` down to `search_depth`, and
// each found folder walked without descending. No root: no logs.
std::vector<FoundFile> find_recent_logs(FolderCache& cache, const platform::Clock& clock,
                                        const std::optional<std::filesystem::path>& root, std::uint32_t search_depth);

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


}  // namespace kestrum::probes
