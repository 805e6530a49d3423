#include "capture/active_agent.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kestrum::capture {
namespace {

using probes::AiSample;

constexpr std::string_view kVagueSuffix = "/projects";

std::size_t slash_count(const std::optional<std::string>& path) {
  return path ? static_cast<std::size_t>(std::count(path->begin(), path->end(), '/')) : 0;
}

}  // namespace

std::uint8_t tool_agent_kind(std::string_view tool) {
  if (tool == "claude-code") return 10;
  if (tool == "cursor") return 8;
  if (tool == "pi" || tool == "codex" || tool == "aider" || tool == "copilot" || tool == "opencode" ||
      tool == "windsurf" || tool == "oh-my-pi" || tool == "gemini-cli") {
    return 6;
  }
  return 1;
}

bool is_working_sample(const AiSample& sample) {
  return sample.source == "probe" && sample.state == probes::SampleState::Working && sample.active;
}

const AiSample* pick_active_probe_sample(std::span<const AiSample> samples) {
  // Groups by project folder, in the order each folder first appears.
  struct Group {
    std::string_view path;
    std::vector<const AiSample*> members;
    std::uint8_t strongest = 0;
  };
  std::vector<Group> groups;
  for (const AiSample& s : samples) {
    if (!is_working_sample(s)) continue;
    const std::string_view path = s.project_path ? std::string_view(*s.project_path) : std::string_view();
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.path == path; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{path, {}, 0});
    it->members.push_back(&s);
    it->strongest = std::max(it->strongest, tool_agent_kind(s.tool));
  }
  if (groups.empty()) return nullptr;

  auto rank = [](const Group& g) {
    const int vague = g.path.empty() || g.path.ends_with(kVagueSuffix) ? 1 : 0;
    return std::make_tuple(g.members.size(), vague, 10 - static_cast<int>(g.strongest));
  };
  const Group* chosen = &groups.front();
  for (const Group& g : groups) {
    if (rank(g) < rank(*chosen)) chosen = &g;
  }

  const AiSample* best = nullptr;
  auto weight = [](const AiSample& s) {
    return std::make_tuple(s.tokens, tool_agent_kind(s.tool), slash_count(s.project_path));
  };
  for (const AiSample* s : chosen->members) {
    if (best == nullptr || weight(*s) >= weight(*best)) best = s;  // a tie goes to the later one
  }
  return best;
}

}  // namespace kestrum::capture
