#include "probes/claude_code.h"

#include <limits>
#include <type_traits>

#include "probes/probe_io.h"
#include "probes/registry.h"
#include "probes/session_files.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

std::string session_id_of(const fs::path& path) {
  const std::string name = path_to_utf8_lossy(path.filename());
  return std::string(file_name_stem(name));
}

}  // namespace

ClaudeCodeProbe::ClaudeCodeProbe(std::optional<fs::path> root, ChatProjects projects, const ProbeClock& clock,
                                 const ProbeEnvironment& env)
    : root_(std::move(root)), projects_(std::move(projects)), clock_(&clock), env_(&env) {}

bool ClaudeCodeProbe::is_available() const { return root_exists(root_); }

std::vector<AiSample> ClaudeCodeProbe::scan() {
  // Listing: every "jsonl" entry of every project folder, exactly two levels down, in listing
  // order, neither sorted nor tested to be files. Between full rescans only transcripts that are
  // new or were live last time are examined (their metadata read), so an entry costs little more
  // than its name until then.
  std::vector<Recent> recent;
  std::unordered_set<std::string> recent_keys;
  Result<std::vector<platform::DirEntry>> projects_listing = Error{"no projects folder"};
  if (root_) projects_listing = probe_list_dir(*root_);
  if (projects_listing) {
    const auto mono = clock_->monotonic_now();
    const bool full =
        !last_full_scan_ ||
        (mono >= *last_full_scan_ &&
         std::chrono::duration_cast<std::chrono::seconds>(mono - *last_full_scan_).count() >= CLAUDE_RESCAN_SECS);
    const FileTime now = clock_->file_time_now();
    std::unordered_set<std::string> listed;
    for (const platform::DirEntry& project : *projects_listing) {
      // Each entry is tried as a folder; a plain file cannot be listed, so it is passed over at once.
      if (project.kind == platform::EntryKind::kOther) continue;
      const fs::path folder = *root_ / project.name;
      auto entries = probe_list_dir(folder);
      if (!entries) continue;
      std::string folder_key = path_key_text(folder);
      if (folder_key.empty() || folder_key.back() != '/') folder_key += '/';
      for (const platform::DirEntry& entry : *entries) {
        std::string key = folder_key;
        if constexpr (std::is_same_v<fs::path::value_type, char>) {
          // The extension of the raw name is that of its repaired text: repair never adds or drops a ".".
          if (file_name_extension(entry.name) != "jsonl") continue;
          key += entry.name;
        } else {
          const std::string name_text = path_to_utf8_lossy(fs::path(entry.name));
          if (file_name_extension(name_text) != "jsonl") continue;
          key += name_text;
        }
        const bool examine = full || !known_files_.contains(key) || recent_files_.contains(key);
        if (examine) {
          fs::path path = folder / entry.name;
          if (auto info = probe_file_info(path, true); info && is_recent(now, info->last_write)) {
            recent_keys.insert(key);
            recent.push_back(Recent{std::move(path), key, info->size});
          }
        }
        listed.insert(std::move(key));
      }
    }
    if (full) {
      last_full_scan_ = mono;
      known_files_ = std::move(listed);
    } else {
      known_files_.merge(listed);
    }
    recent_files_ = recent_keys;
  }

  const std::shared_ptr<const ChatProjectList> snapshot = projects_.snapshot();
  std::erase_if(sessions_, [&recent_keys](const auto& entry) { return !recent_keys.contains(entry.first); });

  std::vector<AiSample> samples;
  samples.reserve(recent.size());
  for (const Recent& file : recent) {
    auto [it, made] = sessions_.try_emplace(file.key);
    ClaudeSession& s = it->second;
    if (made) {
      s.offset = first_read_offset(file.size);
      s.workspace = new_workspace_votes(*env_);
    }
    if (file.size < s.last_size) {  // truncated or replaced: start over from its beginning
      s.offset = 0;
      s.last_role.reset();
      s.last_cwd.reset();
      s.model.reset();
      s.workspace = new_workspace_votes(*env_);
      s.chat_votes.clear();
    }
    if (!snapshot) s.chat_votes.clear();

    const std::uint64_t prev = s.last_size;
    s.last_size = file.size;
    const bool grew = file.size > prev;
    const bool known = prev != 0;

    std::uint64_t tokens = 0;
    double cost = 0.0;
    if (s.offset < file.size) read_new_lines(s, file.path, snapshot.get(), tokens, cost);

    AiSample sample;
    sample.tool = "claude-code";
    sample.external_id = session_id_of(file.path);
    sample.project_path = voted_project_path(s.workspace);
    sample.model = s.model;
    sample.chat_project_id = pick_chat_project(s.chat_votes);
    sample.tokens = known ? tokens : 0;
    sample.cost_usd = known ? cost : 0.0;
    sample.active = known && grew;
    if (!known || grew) sample.state = SampleState::Working;
    else if (s.last_role == "assistant") sample.state = SampleState::WaitingUser;
    else sample.state = SampleState::Running;
    samples.push_back(std::move(sample));
  }
  reader_.trim();
  return samples;
}

void ClaudeCodeProbe::read_new_lines(ClaudeSession& s, const fs::path& path, const ChatProjectList* projects,
                                     std::uint64_t& tokens, double& cost) {
  const std::optional<std::string_view> consumed = reader_.read_complete(path, s.offset, CLAUDE_TAIL_MAX_BYTES);
  if (!consumed) return;  // nothing consumed; the bytes are read at a later scan
  for_each_line(*consumed, scratch_, [&](std::string_view text) {
    read_claude_line(text, projects != nullptr, line_);
    if (line_.read) {
      if (line_.has_role) s.last_role = line_.role;
      if (line_.has_cwd) {
        workspace_from_path(s.workspace, line_.cwd);
        s.last_cwd = line_.cwd;
      }
      for (const std::string& p : line_.tool_paths) {
        workspace_from_tool_args(s.workspace, p,
                                 s.last_cwd ? std::optional<std::string_view>(*s.last_cwd) : std::nullopt);
      }
      if (line_.has_model) s.model = line_.model;
      tokens = saturating_add(tokens, line_.tokens);
      cost += line_.cost_usd;
    }
    if (projects != nullptr && line_.votes) {
      for (const std::string& t : line_.chat_texts) vote_chat_project(s.chat_votes, t, *projects);
    }
  });
  s.offset += consumed->size();
}

}  // namespace kestrum::probes
