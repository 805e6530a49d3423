#include "probes/workspace_path.h"

#include <type_traits>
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

WorkspaceVotes new_workspace_votes(const platform::Environment& env) {
  WorkspaceVotes votes;
  votes.home = env.profile_dir();
  return votes;
}

std::optional<std::string> voted_project_path(const WorkspaceVotes& votes) {
  if (votes.best_root) return core::path_to_utf8_lossy(votes.best_root->first);
  if (votes.best_folder) return core::path_to_utf8_lossy(votes.best_folder->first);
  return std::nullopt;
}

namespace {

// Paths that are plain '/'-separated byte strings (this build's) let the repeated steps of a vote
// work on strings: a tool path is cleaned up and cut to its folder as text, and the repository
// cache is searched by the text, which is already its own comparison form.
template <class Path>
constexpr bool byte_paths = std::is_same_v<typename Path::value_type, char> && Path::preferred_separator == '/';

using CachedRoot = std::optional<PathKey>;

// The cached answer for a query whose comparison form is `key`; nullptr when there is none.
const CachedRoot* cached_root(const WorkspaceVotes& votes, std::string_view key) {
  auto it = votes.root_cache.find(key);
  return it == votes.root_cache.end() ? nullptr : &it->second;
}

// Searches the repository root of `query` and caches the answer (emptying a full cache first).
// The reference stays valid until the cache is changed again.
const CachedRoot& search_root(WorkspaceVotes& votes, PathKey query) {
  CachedRoot answer;
  fs::path folder = query.path();
  for (std::uint32_t tested = 0; tested < PROJECT_ROOT_MAX_LEVELS; ++tested) {
    std::optional<fs::path> parent = path_parent(folder);
    if (!parent) break;
    if (votes.home && same_path(folder, *votes.home)) break;  // never the profile folder or above
    if (probe_file_info(folder / ".git", true)) {
      answer.emplace(std::move(folder));
      break;
    }
    folder = std::move(*parent);
  }
  if (votes.root_cache.size() >= PROJECT_ROOT_CACHE_CAP) votes.root_cache.clear();
  return votes.root_cache.emplace(std::move(query), std::move(answer)).first->second;
}

const CachedRoot& root_of(WorkspaceVotes& votes, PathKey query) {
  if (const CachedRoot* cached = cached_root(votes, query.key())) return *cached;
  return search_root(votes, std::move(query));
}

// record_vote with the path's key already made.
void record_key_vote(PathVotes& map, VoteLeader& leader, const PathKey& key) {
  auto it = map.find(std::string_view(key.key()));
  if (it == map.end()) it = map.emplace(key, 0).first;
  std::uint32_t& count = it->second;
  if (count != UINT32_MAX) ++count;
  if (!leader) {
    leader.emplace(key.path(), count);
  } else if (same_path(leader->first, key.path())) {
    leader->second = count;
  } else if (count > leader->second) {
    leader.emplace(key.path(), count);
  }
}

// Appends the components of `text` to `out`, an absolute byte path in comparison form without
// its root ("" stands for "/"): empty components and "." are skipped, ".." drops the last
// component when there is one. Applied to a root and then to the components of one or two texts
// in turn, this is normalize_lexically of their join. Only builds with byte paths use it.
[[maybe_unused]] void append_normalized(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.resize(out.rfind('/'));
      continue;
    }
    out += '/';
    out += part;
  }
}

void vote_for_root(WorkspaceVotes& votes, const CachedRoot& root) {
  if (root) record_key_vote(votes.root_votes, votes.best_root, *root);
}

}  // namespace

std::optional<fs::path> project_root_of(WorkspaceVotes& votes, const fs::path& path) {
  const CachedRoot& root = root_of(votes, PathKey(path));
  if (!root) return std::nullopt;
  return root->path();
}

void workspace_from_path(WorkspaceVotes& votes, std::string_view text) {
  if (votes.last_folder && votes.last_folder->text == text) {
    // The same folder again: project_root_of answers from its cache while the folder is in it.
    const WorkspaceVotes::LastFolder& last = *votes.last_folder;
    if (const CachedRoot* root = cached_root(votes, last.folder.key())) {
      if (*root) {
        record_key_vote(votes.root_votes, votes.best_root, **root);
      } else if (last.has_parent && !(votes.home && same_path(last.folder.path(), *votes.home))) {
        record_key_vote(votes.folder_votes, votes.best_folder, last.folder);
      }
      return;
    }
  }
  fs::path path = core::path_from_utf8(text);
  if (!path.is_absolute()) return;
  const bool has_parent = path_parent(path).has_value();
  WorkspaceVotes::LastFolder last{std::string(text), PathKey(std::move(path)), has_parent};
  if (const CachedRoot& root = root_of(votes, last.folder); root) {
    record_key_vote(votes.root_votes, votes.best_root, *root);
  } else if (has_parent && !(votes.home && same_path(last.folder.path(), *votes.home))) {
    record_key_vote(votes.folder_votes, votes.best_folder, last.folder);
  }
  votes.last_folder = std::move(last);
}

namespace {

template <class Path>
void tool_args_vote(WorkspaceVotes& votes, std::string_view text, std::optional<std::string_view> base) {
  if constexpr (byte_paths<Path>) {
    // The candidate, normalize_lexically of the path (or of the base joined with it), as text.
    thread_local typename Path::string_type candidate;
    candidate.clear();
    if (text.front() != '/') {
      if (!base || base->empty() || base->front() != '/') return;
      append_normalized(candidate, *base);
    }
    append_normalized(candidate, text);
    if (candidate.empty()) candidate.push_back('/');
    std::basic_string_view<typename Path::value_type> start = candidate;
    if (!probe_is_dir_native(candidate)) {
      if (candidate.size() == 1) return;  // the root has no parent
      const std::size_t slash = candidate.rfind('/');
      start = slash == 0 ? start.substr(0, 1) : start.substr(0, slash);
    }
    // `start` is in comparison form: absolute, without empty, "." or ".." components.
    if (const CachedRoot* root = cached_root(votes, start)) {
      vote_for_root(votes, *root);
    } else {
      vote_for_root(votes, search_root(votes, PathKey(Path(typename Path::string_type(start)))));
    }
    if (candidate.capacity() > 64 * 1024) typename Path::string_type().swap(candidate);
  } else {
    const Path path = core::path_from_utf8(text);
    Path candidate;
    if (path.is_absolute()) {
      candidate = normalize_lexically(path);
    } else {
      if (!base) return;
      const Path base_path = core::path_from_utf8(*base);
      if (!base_path.is_absolute()) return;
      candidate = normalize_lexically(base_path / path);
    }
    Path start;
    if (probe_is_dir_native(candidate.native())) {
      start = std::move(candidate);
    } else {
      auto parent = path_parent(candidate);
      if (!parent) return;
      start = std::move(*parent);
    }
    vote_for_root(votes, root_of(votes, PathKey(std::move(start))));
  }
}

}  // namespace

void workspace_from_tool_args(WorkspaceVotes& votes, std::string_view text, std::optional<std::string_view> base) {
  if (text.empty() || text.find("://") != std::string_view::npos) return;
  tool_args_vote<fs::path>(votes, text, base);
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
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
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
  std::string text = core::to_utf8_lossy(bytes);
  if (text.size() >= 3 && text[0] == '/' && text[2] == ':') text.erase(0, 1);
  return text;
}

}  // namespace kestrum::probes
