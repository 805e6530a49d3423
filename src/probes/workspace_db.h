// Workspace-level activity of the editors of the VS Code kind. Such an editor keeps one folder per
// workspace under its "workspaceStorage" folder: "workspace.json" names the workspace's local
// folder, and a recent write to the folder's "state.vscdb" counts as activity in that workspace.
// The database itself is never opened here, so a locked or corrupt one is still noticed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "probes/probe.h"
#include "platform/clock.h"

namespace kestrum::probes {

// A workspace database counts as written recently while its last write is at most this old.
inline constexpr std::int64_t STATE_DB_FRESH_SECS = 300;

// One workspace folder whose "state.vscdb" was written recently.
struct StateDb {
  std::filesystem::path folder;  // the listed entry's full path
  std::uint64_t db_size = 0;     // size of its "state.vscdb"
  std::string folder_name;       // the entry's name as UTF-8 (unconvertible parts become U+FFFD)

  friend bool operator==(const StateDb&, const StateDb&) = default;
};

// Each reported workspace's database size at the previous call, by folder name.
using DbSizes = std::unordered_map<std::string, std::uint64_t>;

// The folders directly below `root` whose "state.vscdb" (links followed) was last written at most
// STATE_DB_FRESH_SECS ago (a time in the future does not count), in listing order. Empty when
// `root` cannot be listed.
std::vector<StateDb> find_state_dbs(const std::filesystem::path& root, const platform::Clock& clock = platform::system_clock());

// One sample per element of `dbs`, in order, with `tool`: a workspace seen for the first time or
// whose database grew is Working (active when it was known), one whose database kept its size or
// shrank is Running. `db_sizes` then holds exactly the workspaces of `dbs`.
std::vector<AiSample> vscode_fork_samples(const std::vector<StateDb>& dbs, std::string_view tool, DbSizes& db_sizes);

// The Windsurf editor: one sample per recently written workspace database.
class WindsurfProbe final : public Probe {
 public:
  explicit WindsurfProbe(std::optional<std::filesystem::path> root, const platform::Clock& clock = platform::system_clock());

  std::string_view name() const override { return "windsurf"; }
  bool is_available() const override;
  std::vector<AiSample> scan() override;

 private:
  std::optional<std::filesystem::path> root_;  // .../Windsurf/User/workspaceStorage
  const platform::Clock* clock_;
  DbSizes db_sizes_;
};

}  // namespace kestrum::probes
