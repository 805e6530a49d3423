#include "probes/jsonl_watch.h"

#include <limits>
#include <unordered_set>

#include "probes/json_line.h"
#include "probes/probe_io.h"

namespace kestrum::probes {

void apply_parsed_line(WatchedFile& file, const ParsedChatLine& line, LineSums& sums) {
  if (line.role) file.last_role = line.role;
  if (line.cwd) {
    workspace_from_path(file.workspace, *line.cwd);
    file.cwd = line.cwd;
  }
  for (const std::string& p : line.tool_paths) {
    workspace_from_tool_args(file.workspace, p, file.cwd ? std::optional<std::string_view>(*file.cwd) : std::nullopt);
  }
  if (line.model) file.model = line.model;
  sums.tokens = saturating_add(sums.tokens, line.tokens);
  sums.cost_usd += line.cost_usd;
}

void WatchedFile::start_over(const platform::Environment& env) {
  offset = 0;
  last_role.reset();
  cwd.reset();
  model.reset();
  workspace = new_workspace_votes(env);
  chat_votes.clear();
}

void NewLineReader::end_scan() {
  reader_.trim();
  trim_line_parser();
}

JsonlWatcher::JsonlWatcher(ChatProjects projects, const platform::Environment& env)
    : projects_(std::move(projects)), env_(&env) {}

void JsonlWatcher::prune(std::span<const std::string> ids) {
  const std::unordered_set<std::string_view> keep(ids.begin(), ids.end());
  std::erase_if(files_, [&keep](const auto& entry) { return !keep.contains(entry.first); });
}

void JsonlWatcher::prune(std::span<const FoundFile> found) {
  std::unordered_set<std::string_view> keep;
  keep.reserve(found.size());
  for (const FoundFile& f : found) keep.insert(f.id);
  std::erase_if(files_, [&keep](const auto& entry) { return !keep.contains(entry.first); });
}

WatchedFile* JsonlWatcher::find(const std::string& id) {
  auto it = files_.find(id);
  return it == files_.end() ? nullptr : &it->second;
}

std::optional<Observation> JsonlWatcher::observe(const std::string& id, std::uint64_t size, bool have_projects) {
  auto [it, inserted] = files_.try_emplace(id);
  WatchedFile& f = it->second;
  if (inserted) {
    f.offset = first_read_offset(size);
    f.workspace = new_workspace_votes(*env_);
  }
  if (f.last_size && size < *f.last_size) f.start_over(*env_);  // shrunk
  if (!have_projects) f.chat_votes.clear();
  if (f.offset > size) f.offset = 0;
  const std::optional<std::uint64_t> previous = f.last_size;
  f.last_size = size;

  Observation obs;
  if (!previous) {
    obs = {true, false, true};
    f.unchanged_scans = 0;
  } else if (size != *previous) {
    obs = {true, size > *previous, size < *previous};
    f.unchanged_scans = 0;
  } else {
    if (f.unchanged_scans != std::numeric_limits<std::uint32_t>::max()) ++f.unchanged_scans;
    if (f.unchanged_scans > JSONL_QUIET_SCANS) return std::nullopt;
  }
  return obs;
}

std::vector<AiSample> JsonlWatcher::scan_logs(std::string_view tool, const std::vector<FoundFile>& logs,
                                              ChatLineParser parse, bool (*waiting)(std::string_view role)) {
  const ScanFileChecks file_checks;  // a file named on many lines is checked once per scan
  prune(std::span<const FoundFile>(logs));
  const std::shared_ptr<const ChatProjectList> projects = projects_snapshot();
  std::vector<AiSample> samples;
  for (const FoundFile& log : logs) {
    const std::optional<Observation> obs = observe(log, projects != nullptr);
    if (!obs) continue;
    WatchedFile& file = files_.find(log.id)->second;
    LineSums sums;
    // The lines as they are: the reader repairs one that is not UTF-8.
    read_new_raw_lines(
        file, log.path,
        [&](std::string_view line, std::optional<ChatVoteContext> votes, std::size_t readable) {
          if (std::optional<ParsedChatLine> parsed = parse(line, votes, readable)) {
            apply_parsed_line(file, *parsed, sums);
          }
        },
        projects.get());

    AiSample s;
    s.tool = std::string(tool);
    s.external_id = log.id;
    s.project_path = voted_project_path(file.workspace);
    s.model = file.model;
    s.chat_project_id = pick_chat_project(file.chat_votes);
    s.tokens = obs->first_read ? 0 : sums.tokens;
    s.cost_usd = obs->first_read ? 0.0 : sums.cost_usd;
    s.active = obs->grew;
    if (obs->changed) s.state = SampleState::Working;
    else if (file.last_role && waiting(*file.last_role)) s.state = SampleState::WaitingUser;
    else s.state = SampleState::Running;
    samples.push_back(std::move(s));
  }
  end_scan();
  return samples;
}

}  // namespace kestrum::probes
