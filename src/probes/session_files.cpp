#include "probes/session_files.h"

#include <algorithm>
#include <unordered_set>

#include "platform/file_info.h"
#include "probes/probe_io.h"
#include "probes/path_key.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kTicksPerSec = 10000000;

bool skipped_folder(std::string_view name, bool skip_hidden) {
  if (std::find(WALK_SKIPPED_DIRS.begin(), WALK_SKIPPED_DIRS.end(), name) != WALK_SKIPPED_DIRS.end()) {
    return true;
  }
  return skip_hidden && name.starts_with('.') && name != ".aider";
}

}  // namespace

void FileWalk::walk(const fs::path& dir, const WalkOptions& options, const WalkFilter& filter,
                    std::vector<FoundFile>& out) {
  walk_folder(dir, 0, options, filter, out);
}

void FileWalk::walk_folder(const fs::path& dir, std::uint32_t depth, const WalkOptions& options,
                           const WalkFilter& filter, std::vector<FoundFile>& out) {
  if (depth > options.max_depth || probe_scan_expired()) return;
  platform::FileIdentity self;
  auto listing = probe_list_dir(dir, &self);
  if (!listing) return;
  if (!folders_.insert(self).second) return;  // reached again through a link
  for (const platform::DirEntry& entry : *listing) {
    fs::path full = dir / entry.name;
    const std::string name = core::path_to_utf8_lossy(fs::path(entry.name));

    // The entry's own metadata, read only where the listing did not already tell enough.
    std::optional<platform::FileInfo> own;
    std::optional<platform::FileInfo> target;
    bool is_folder = false;
    bool is_link = entry.kind == platform::EntryKind::kLink;
    if (entry.kind == platform::EntryKind::kDir) {
      is_folder = true;
    } else if (entry.kind == platform::EntryKind::kUnknown) {
      own = probe_file_info(full, false);
      if (!own) continue;  // gone since the listing
      is_folder = own->is_dir;
      is_link = own->is_link;
    }
    if (is_link) {
      // Followed: a link to a folder is walked like the folder; any other link is a file.
      target = probe_file_info(full, true);
      is_folder = target && target->is_dir;
    }

    if (is_folder) {
      if (skipped_folder(name, options.skip_hidden)) continue;
      if (target && folders_.contains(target->identity)) continue;  // walked already, or an ancestor
      walk_folder(full, depth + 1, options, filter, out);
      continue;
    }

    const bool name_ok = options.wanted_name ? name == *options.wanted_name : file_name_extension(name) == "jsonl";
    if (!name_ok) continue;
    if (!own) own = probe_file_info(full, false);
    if (!own) continue;
    if (!filter(own->last_write)) continue;
    // A link to a file is the file it leads to; a dangling one is only itself.
    if (!files_.insert(target ? target->identity : own->identity).second) continue;
    std::string id = path_file_id(full);
    out.push_back(FoundFile{std::move(full), own->size, std::move(id)});
  }
}

void walk_dir(const fs::path& dir, const WalkOptions& options, const WalkFilter& filter, std::vector<FoundFile>& out) {
  FileWalk().walk(dir, options, filter, out);
}

bool is_recent(FileTime now, FileTime last_write) {
  const auto age = static_cast<std::int64_t>(now - last_write);
  return age >= 0 && age <= RECENT_WINDOW_SECS * kTicksPerSec;
}

std::vector<fs::path> collect_recent_folders(const fs::path& root, std::uint32_t max_depth,
                                             const platform::Clock& clock) {
  const FileTime now = file_time_now(clock);
  std::vector<FoundFile> found;
  walk_dir(root, WalkOptions{.max_depth = max_depth}, [now](FileTime t) { return is_recent(now, t); }, found);
  std::vector<fs::path> folders;
  std::unordered_set<PathKey, PathKeyHash> seen;
  for (const FoundFile& f : found) {
    auto folder = path_parent(f.path);
    if (!folder) continue;
    if (seen.insert(PathKey(*folder)).second) folders.push_back(std::move(*folder));
  }
  return folders;
}

std::vector<FoundFile> find_recent_logs(FolderCache& cache, const platform::Clock& clock,
                                        const FolderCache::Search& search,
                                        std::uint32_t walk_depth) {
  const std::vector<fs::path> folders = cache.get(clock, search);
  FileWalk walk;
  std::vector<FoundFile> logs;
  for (const fs::path& folder : folders) {
    const FileTime now = file_time_now(clock);
    walk.walk(folder, WalkOptions{.max_depth = walk_depth}, [now](FileTime t) { return is_recent(now, t); }, logs);
  }
  return dedupe_found_files(std::move(logs));
}

std::vector<FoundFile> find_recent_logs(FolderCache& cache, const platform::Clock& clock,
                                        const std::optional<fs::path>& root, std::uint32_t search_depth) {
  if (!root) return {};
  return find_recent_logs(cache, clock, [&] { return collect_recent_folders(*root, search_depth, clock); });
}

std::vector<FoundFile> dedupe_found_files(std::vector<FoundFile> files) {
  std::unordered_set<std::string> seen;
  std::vector<FoundFile> out;
  out.reserve(files.size());
  for (FoundFile& f : files) {
    if (seen.insert(f.id).second) out.push_back(std::move(f));
  }
  return out;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string path_file_id(const fs::path& path) {
  std::string text = core::path_to_utf8_lossy(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  const std::uint64_t hash = fnv1a_64(text);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 0; i < 16; ++i) out[15 - i] = kDigits[(hash >> (4 * i)) & 0xF];
  return out;
}

std::optional<std::string_view> file_name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_name_stem(std::string_view name) {
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::vector<fs::path> FolderCache::get(const platform::Clock& clock, const Search& search) {
  std::lock_guard lock(lock_);
  const auto now = clock.monotonic_now();
  if (made_) {
    if (now < *made_ || std::chrono::duration_cast<std::chrono::seconds>(now - *made_).count() < LIST_CACHE_SECS) {
      return folders_;
    }
  }
  folders_ = search();
  made_ = now;
  return folders_;
}

}  // namespace kestrum::probes
