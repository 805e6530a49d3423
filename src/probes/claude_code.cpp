#include "probes/claude_code.h"

#include <limits>
#include <string>
#include <type_traits>

#include "core/utf8.h"
#include "probes/probe_io.h"
#include "probes/probe_roots.h"
#include "probes/session_files.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

std::string session_id_of(const fs::path& path) {
  const std::string name = core::path_to_utf8_lossy(path.filename());
  return std::string(file_name_stem(name));
}

}  // namespace

ClaudeCodeProbe::ClaudeCodeProbe(std::optional<fs::path> root, ChatProjects projects, const platform::Clock& clock,
                                 const platform::Environment& env)
    : root_(std::move(root)), projects_(std::move(projects)), clock_(&clock), env_(&env) {}

bool ClaudeCodeProbe::is_available() const { return root_exists(root_); }

std::vector<AiSample> ClaudeCodeProbe::scan() {
  const ScanFileChecks file_checks;  // a file named on many lines is checked once per scan
  const std::vector<Recent> recent = list_recent_transcripts();
  std::unordered_set<std::string> recent_keys;
  for (const Recent& r : recent) recent_keys.insert(r.key);

  const std::shared_ptr<const ChatProjectList> snapshot = projects_.snapshot();
  std::erase_if(sessions_, [&recent_keys](const auto& entry) { return !recent_keys.contains(entry.first); });
  std::vector<AiSample> samples;
  samples.reserve(recent.size());
  for (const Recent& recent_file : recent) samples.push_back(read_transcript(recent_file, snapshot.get()));
  lines_.end_scan();
  return samples;
}

// Listing: every "jsonl" entry of every project folder, exactly two levels down, in listing order,
// neither sorted nor tested to be files. Between full rescans only transcripts that are new or
// were live last time are examined (their metadata read), so an entry costs little more than its
// name until then. Answers the recent transcripts, each real file once.
std::vector<ClaudeCodeProbe::Recent> ClaudeCodeProbe::list_recent_transcripts() {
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
    const FileTime now = file_time_now(*clock_);
    std::unordered_set<std::string> listed;
    std::unordered_set<platform::FileIdentity, platform::FileIdentityHash> recent_identities;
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
        // A byte name keeps its raw bytes (the extension of the raw name is that of its repaired
        // text: repair never adds or drops a "."); a wide one is converted.
        const std::string name_text = core::path_text(fs::path(entry.name));
        if (file_name_extension(name_text) != "jsonl") continue;
        key += name_text;
        const bool examine = full || !known_files_.contains(key) || recent_files_.contains(key);
        if (examine) {
          fs::path path = folder / entry.name;
          // A transcript already met under another path this scan (a link) is not read again.
          if (auto info = probe_file_info(path, true);
              info && is_recent(now, info->last_write) && recent_identities.insert(info->identity).second) {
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

  return recent;
}

// Reads what a recent transcript added since the last scan and answers its sample.
AiSample ClaudeCodeProbe::read_transcript(const Recent& recent_file, const ChatProjectList* snapshot) {
  auto [it, made] = sessions_.try_emplace(recent_file.key);
  ClaudeSession& session = it->second;
  WatchedFile& s = session.file;
  if (made) {
    s.offset = first_read_offset(recent_file.size);
    s.last_size = 0;
    s.workspace = new_workspace_votes(*env_);
  }
  if (recent_file.size < *s.last_size) {  // truncated or replaced: start over from its beginning
    s.start_over(*env_);
    session.responses.clear();
  }
  if (!snapshot) s.chat_votes.clear();

  const std::uint64_t prev = *s.last_size;
  s.last_size = recent_file.size;
  const bool grew = recent_file.size > prev;
  const bool known = prev != 0;

  LineSums sums;
  // The lines as they are: read_claude_line repairs one that is not UTF-8.
  lines_.read_new_raw_lines(
      s, recent_file.path,
      [&](std::string_view text, std::optional<ChatVoteContext> votes, std::size_t readable) {
        read_claude_session_line(text, session, votes, line_, sums, readable);
      },
      snapshot);

  AiSample sample;
  sample.tool = "claude-code";
  sample.external_id = session_id_of(recent_file.path);
  sample.project_path = voted_project_path(s.workspace);
  sample.model = s.model;
  sample.chat_project_id = pick_chat_project(s.chat_votes);
  sample.tokens = known ? sums.tokens : 0;
  sample.cost_usd = known ? sums.cost_usd : 0.0;
  sample.active = known && grew;
  if (!known || grew) sample.state = SampleState::Working;
  else if (s.last_role == "assistant") sample.state = SampleState::WaitingUser;
  else sample.state = SampleState::Running;
  return sample;
}

void read_claude_session_line(std::string_view text, ClaudeSession& session, std::optional<ChatVoteContext> votes,
                              ClaudeLine& line, LineSums& sums, std::size_t readable) {
  WatchedFile& s = session.file;
  read_claude_line(text, votes.has_value(), line, readable);
  if (line.read) {
    if (line.has_role) s.last_role = line.role;
    if (line.has_cwd) {
      workspace_from_path(s.workspace, line.cwd);
      s.cwd = line.cwd;
    }
    for (const std::string& p : line.tool_paths) {
      workspace_from_tool_args(s.workspace, p, s.cwd ? std::optional<std::string_view>(*s.cwd) : std::nullopt);
    }
    if (line.has_model) s.model = line.model;
    // The lines of one response repeat its usage and cost: only the first one read counts.
    const bool repeated =
        line.has_message_id && !session.responses.remember(line.message_id, line.has_request_id ? line.request_id : "");
    if (!repeated) {
      sums.tokens = saturating_add(sums.tokens, line.tokens);
      sums.cost_usd += line.cost_usd;
    }
  }
  if (votes && line.votes) {
    for (const std::string& t : line.chat_texts) vote_chat_project(*votes->votes, t, *votes->projects);
  }
}

bool ResponseIds::remember(std::string_view message_id, std::string_view request_id) {
  // The message id's length first, so that no two pairs give the same key.
  std::string key = std::to_string(message_id.size());
  key.push_back(':');
  key.append(message_id).append(request_id);
  if (!known_.insert(key).second) return false;
  order_.push_back(std::move(key));
  if (order_.size() > CLAUDE_RESPONSE_IDS_KEPT) {
    known_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

void ResponseIds::clear() {
  known_.clear();
  order_.clear();
}

}  // namespace kestrum::probes
