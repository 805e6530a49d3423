// Which project folder a session works in. Each session collects votes: working folders it reports
// and files its tool calls name, each traced to the enclosing repository (the nearest folder with a
// ".git" entry). A working folder outside every repository counts as a weaker fallback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "probes/path_key.h"
#include "platform/environment.h"

namespace kestrum::probes {

// The repository search tests the queried folder and at most 11 of its ancestors.
inline constexpr std::uint32_t PROJECT_ROOT_MAX_LEVELS = 12;
// The per-session cache of repository searches is emptied when it reaches this size.
inline constexpr std::size_t PROJECT_ROOT_CACHE_CAP = 512;

using PathVotes = std::unordered_map<PathKey, std::uint32_t, PathKeyHash, PathKeyEqual>;
using VoteLeader = std::optional<std::pair<std::filesystem::path, std::uint32_t>>;

struct WorkspaceVotes {
  // The user's profile folder: never a project, and the repository search stops below it.
  std::optional<std::filesystem::path> home;
  VoteLeader best_root;
  VoteLeader best_folder;
  PathVotes root_votes;
  PathVotes folder_votes;
  // Earlier answers of `project_root_of`, by the queried path; the answer keeps its comparison
  // form so that voting for it needs no path work.
  std::unordered_map<PathKey, std::optional<PathKey>, PathKeyHash, PathKeyEqual> root_cache;

  // The last working folder `workspace_from_path` voted with. Sessions report the same folder on
  // line after line; while `root_cache` holds the folder's answer, the same text is voted with
  // that answer without being parsed again (the outcome is the same).
  struct LastFolder {
    std::string text;         // as the session wrote it
    PathKey folder;           // the folder (the root_cache key)
    bool has_parent = false;  // whether it may vote as a fallback folder (not a root)
  };
  std::optional<LastFolder> last_folder;
};

// A fresh vote for a session starting to be watched, with the profile folder looked up now.
WorkspaceVotes new_workspace_votes(const platform::Environment& env = platform::system_environment());

// The session's project: the leading repository root, else the leading fallback folder, else none;
// as UTF-8 text with unconvertible parts replaced by U+FFFD.
std::optional<std::string> voted_project_path(const WorkspaceVotes& votes);

// The nearest folder, starting with `path` itself and below the profile folder, that holds an
// entry named ".git" (a folder, or a file as in a linked worktree; links followed). Answers are
// cached per session, empty ones too.
std::optional<std::filesystem::path> project_root_of(WorkspaceVotes& votes, const std::filesystem::path& path);

// A vote for the session's working folder: for its repository root, or, outside every repository,
// for the folder itself as a fallback (never for a root or the profile folder). Relative paths are
// ignored.
void workspace_from_path(WorkspaceVotes& votes, std::string_view path);

// A vote for the repository of a file or folder a tool call names; relative paths are taken from
// `base` (the session's working folder) when it is absolute. URLs and empty texts are ignored.
void workspace_from_tool_args(WorkspaceVotes& votes, std::string_view path, std::optional<std::string_view> base);

// Counts one vote for `path`; the leader changes only when another path overtakes it.
void record_vote(PathVotes& map, VoteLeader& leader, const std::filesystem::path& path);

// "." dropped and ".." applied textually (a ".." at a root or at the start is dropped); the file
// system is not consulted.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// The local folder a VS Code-style workspace storage folder belongs to, from its "workspace.json".
std::optional<std::string> workspace_json_folder(const std::filesystem::path& storage_folder);

// A file URI as a local path text: "file://" prefixes removed, percent escapes decoded, and the
// slash before a drive letter dropped. Never fails.
std::string file_uri_to_path(std::string_view uri);

}  // namespace kestrum::probes
