#include "probes/workspace_path.h"

#include <vector>

#include "core/utf8.h"
#include "platform/file_info.h"
#include "probes/probe_io.h"
#include "platform/fs.h"
#include "probes/json_value.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

WorkspaceVotes new_workspace_votes(const ProbeEnvironment& env) {
  WorkspaceVotes votes;
  votes.home = env.profile_dir();
  return votes;
}

std::optional<std::string> voted_project_path(const WorkspaceVotes& votes) {
  if (votes.best_root) return path_to_utf8_lossy(votes.best_root->first);
  if (votes.best_folder) return path_to_utf8_lossy(votes.best_folder->first);
  return std::nullopt;
}

std::optional<fs::path> project_root_of(WorkspaceVotes& votes, const fs::path& path) {
  PathKey key(path);
  if (auto it = votes.root_cache.find(key); it != votes.root_cache.end()) return it->second;

  std::optional<fs::path> answer;
  fs::path folder = path;
  for (std::uint32_t tested = 0; tested < PROJECT_ROOT_MAX_LEVELS; ++tested) {
    std::optional<fs::path> parent = path_parent(folder);
    if (!parent) break;
    if (votes.home && same_path(folder, *votes.home)) break;  // never the profile folder or above
    if (probe_file_info(folder / ".git", true)) {
      answer = folder;
      break;
    }
    folder = std::move(*parent);
  }

  if (votes.root_cache.size() >= PROJECT_ROOT_CACHE_CAP) votes.root_cache.clear();
  votes.root_cache.emplace(std::move(key), answer);
  return answer;
}

namespace {

// record_vote with the path's key already made.
void record_key_vote(PathVotes& map, VoteLeader& leader, const PathKey& key) {
  std::uint32_t& count = map[key];
  if (count != UINT32_MAX) ++count;
  if (!leader) {
    leader.emplace(key.path(), count);
  } else if (same_path(leader->first, key.path())) {
    leader->second = count;
  } else if (count > leader->second) {
    leader.emplace(key.path(), count);
  }
}

}  // namespace

void workspace_from_path(WorkspaceVotes& votes, std::string_view text) {
  if (votes.last_folder && votes.last_folder->text == text) {
    // The same folder again: project_root_of would answer from its cache; when that answer is the
    // one it gave last time, so is the vote.
    const WorkspaceVotes::LastFolder& last = *votes.last_folder;
    auto cached = votes.root_cache.find(last.folder);
    if (cached != votes.root_cache.end() && cached->second.has_value() == last.root.has_value() &&
        (!last.root || same_path(*cached->second, last.root->path()))) {
      if (last.root) record_key_vote(votes.root_votes, votes.best_root, *last.root);
      else if (last.folder_vote) record_key_vote(votes.folder_votes, votes.best_folder, last.folder);
      return;
    }
  }
  const fs::path path = path_from_utf8(text);
  if (!path.is_absolute()) return;
  WorkspaceVotes::LastFolder last{std::string(text), PathKey(path), std::nullopt, false};
  if (auto root = project_root_of(votes, path)) {
    last.root.emplace(std::move(*root));
    record_key_vote(votes.root_votes, votes.best_root, *last.root);
  } else if (path_parent(path) && !(votes.home && same_path(path, *votes.home))) {
    last.folder_vote = true;
    record_key_vote(votes.folder_votes, votes.best_folder, last.folder);
  }
  votes.last_folder = std::move(last);
}

void workspace_from_tool_args(WorkspaceVotes& votes, std::string_view text, std::optional<std::string_view> base) {
  if (text.empty() || text.find("://") != std::string_view::npos) return;
  const fs::path path = path_from_utf8(text);
  fs::path candidate;
  if (path.is_absolute()) {
    candidate = normalize_lexically(path);
  } else {
    if (!base) return;
    const fs::path base_path = path_from_utf8(*base);
    if (!base_path.is_absolute()) return;
    candidate = normalize_lexically(base_path / path);
  }
  fs::path start;
  const auto info = probe_file_info(candidate, true);
  if (info && info->is_dir) {
    start = std::move(candidate);
  } else {
    auto parent = path_parent(candidate);
    if (!parent) return;
    start = std::move(*parent);
  }
  if (auto root = project_root_of(votes, start)) record_vote(votes.root_votes, votes.best_root, *root);
}

void record_vote(PathVotes& map, VoteLeader& leader, const fs::path& path) {
  record_key_vote(map, leader, PathKey(path));
}

fs::path normalize_lexically(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& element : path.relative_path()) {
    const auto& s = element.native();
    if (s.empty() || (s.size() == 1 && s[0] == '.')) continue;
    if (s.size() == 2 && s[0] == '.' && s[1] == '.') {
      if (!parts.empty()) parts.pop_back();  // at a root or at the start there is nothing to undo
      continue;
    }
    parts.push_back(element);
  }
  fs::path out = path.root_path();
  for (const fs::path& p : parts) out /= p;
  return out;
}

std::optional<std::string> workspace_json_folder(const fs::path& storage_folder) {
  const fs::path file = storage_folder / "workspace.json";
  if (path_has_nul(file)) return std::nullopt;
  auto text = platform::read_file(file);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  auto value = parse_json_value(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto folder = value->find("folder");
  if (folder == value->end() || !folder->is_string()) return std::nullopt;
  return file_uri_to_path(folder->get_ref<const std::string&>());
}

std::string file_uri_to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  while (uri.starts_with(kScheme)) uri.remove_prefix(kScheme.size());
  std::string bytes;
  bytes.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && is_hex_digit(uri[i + 1]) && is_hex_digit(uri[i + 2])) {
      bytes.push_back(static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2])));
      i += 2;
    } else {
      bytes.push_back(uri[i]);
    }
  }
  std::string text = to_utf8_lossy(bytes);
  if (text.size() >= 3 && text[0] == '/' && text[2] == ':') text.erase(0, 1);
  return text;
}

}  // namespace kestrum::probes
