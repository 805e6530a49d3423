#include "probes/aider.h"

#include <unordered_set>

#include "core/utf8.h"
#include "platform/file_info.h"
#include "probes/probe_io.h"
#include "probes/path_key.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

// The history file at `path` when it was written within RECENT_WINDOW_SECS of `now`.
std::optional<FoundFile> recent_history_file(const fs::path& path, FileTime now) {
  const auto info = probe_file_info(path, true);
  if (!info || !is_recent(now, info->last_write)) return std::nullopt;
  return FoundFile{path, info->size, path_file_id(path)};
}

}  // namespace

AiderProbe::AiderProbe(std::vector<AiderCandidate> roots, std::optional<fs::path> history_file,
                       const platform::Clock& clock, const platform::Environment& env)
    : roots_(std::move(roots)), history_file_(std::move(history_file)), clock_(&clock), env_(&env) {}

bool AiderProbe::is_available() const {
  if (history_file_ && probe_file_info(*history_file_, true)) return true;
  for (const AiderCandidate& root : roots_) {
    if (root_is_dir(root.folder)) return true;
  }
  return false;
}

std::vector<fs::path> AiderProbe::search_folders() {
  return folder_cache_.get(*clock_, [this] {
    std::vector<fs::path> folders;
    std::unordered_set<PathKey, PathKeyHash> seen;
    FileWalk walk;
    for (const AiderCandidate& root : roots_) {
      const FileTime now = file_time_now(*clock_);
      std::vector<FoundFile> found;
      walk.walk(root.folder,
                WalkOptions{.max_depth = root.depth, .wanted_name = AIDER_HISTORY_FILE_NAME, .skip_hidden = true},
                [now](FileTime t) { return is_recent(now, t); }, found);
      for (const FoundFile& f : found) {
        auto folder = path_parent(f.path);
        if (!folder) continue;
        if (seen.insert(PathKey(*folder)).second) folders.push_back(std::move(*folder));
      }
    }
    return folders;
  });
}

std::vector<AiSample> AiderProbe::scan() {
  // A later value of the variable replaces the file; an unset, empty or non-Unicode one keeps it.
  if (auto value = env_->var("AIDER_CHAT_HISTORY_FILE"); value && !value->empty() && core::is_valid_utf8(*value)) {
    history_file_ = core::path_from_utf8(*value);
  }

  const std::vector<fs::path> folders = search_folders();
  const FileTime now = file_time_now(*clock_);
  std::vector<FoundFile> finds;
  for (const fs::path& folder : folders) {
    if (auto f = recent_history_file(folder / AIDER_HISTORY_FILE_NAME, now)) finds.push_back(std::move(*f));
  }
  if (history_file_) {
    if (auto f = recent_history_file(*history_file_, now)) finds.push_back(std::move(*f));
  }
  finds = dedupe_found_files(std::move(finds));

  std::vector<AiSample> samples;
  samples.reserve(finds.size());
  std::unordered_set<std::string> seen;
  for (const FoundFile& f : finds) {
    seen.insert(f.id);
    std::optional<std::uint64_t> previous;
    auto [it, inserted] = sizes_.try_emplace(f.id, f.size);
    if (!inserted) {
      previous = it->second;
      it->second = f.size;
    }
    const bool grew = previous && f.size > *previous;

    AiSample s;
    s.tool = "aider";
    s.external_id = f.id;
    // The folder as the path spells it (doubled separators and "." kept), not rebuilt.
    if (f.path.has_filename()) s.project_path = core::path_to_utf8_lossy(f.path.parent_path());
    s.active = grew;
    s.state = !previous || grew ? SampleState::Working : SampleState::Running;
    samples.push_back(std::move(s));
  }
  std::erase_if(sizes_, [&seen](const auto& entry) { return !seen.contains(entry.first); });
  return samples;
}

}  // namespace kestrum::probes
