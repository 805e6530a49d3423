#include "probes/workspace_db.h"

#include <unordered_set>

#include "platform/file_info.h"
#include "probes/probe_io.h"
#include "probes/path_key.h"
#include "probes/probe_roots.h"
#include "probes/session_files.h"
#include "probes/workspace_path.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTicksPerSec = 10000000;

}  // namespace

std::vector<StateDb> find_state_dbs(const fs::path& root, const platform::Clock& clock) {
  const FileTime now = file_time_now(clock);
  std::vector<StateDb> out;
  auto listing = probe_list_dir(root);
  if (!listing) return out;
  for (const platform::DirEntry& entry : *listing) {
    fs::path folder = root / entry.name;
    // Fails for a plain file as much as for a folder without a database.
    const auto db = probe_file_info(folder / "state.vscdb", true);
    if (!db) continue;
    if (db->last_write > now || now - db->last_write > STATE_DB_FRESH_SECS * kTicksPerSec) continue;
    out.push_back(StateDb{std::move(folder), db->size, core::path_to_utf8_lossy(fs::path(entry.name))});
  }
  return out;
}

std::vector<AiSample> vscode_fork_samples(const std::vector<StateDb>& dbs, std::string_view tool, DbSizes& db_sizes) {
  std::vector<AiSample> out;
  out.reserve(dbs.size());
  std::unordered_set<std::string> listed;
  for (const StateDb& db : dbs) {
    listed.insert(db.folder_name);
    std::optional<std::uint64_t> previous;
    auto [it, inserted] = db_sizes.try_emplace(db.folder_name, db.db_size);
    if (!inserted) {
      previous = it->second;
      it->second = db.db_size;
    }

    AiSample s;
    s.tool = std::string(tool);
    s.external_id = db.folder_name;
    s.project_path = workspace_json_folder(db.folder);
    s.active = previous && *previous < db.db_size;
    s.state = previous && *previous >= db.db_size ? SampleState::Running : SampleState::Working;
    out.push_back(std::move(s));
  }
  std::erase_if(db_sizes, [&listed](const auto& entry) { return !listed.contains(entry.first); });
  return out;
}

WindsurfProbe::WindsurfProbe(std::optional<fs::path> root, const platform::Clock& clock)
    : root_(std::move(root)), clock_(&clock) {}

bool WindsurfProbe::is_available() const { return root_exists(root_); }

std::vector<AiSample> WindsurfProbe::scan() {
  if (!root_) return {};
  return vscode_fork_samples(find_state_dbs(*root_, *clock_), "windsurf", db_sizes_);
}

}  // namespace kestrum::probes
