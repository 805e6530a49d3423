#include "headless/heartbeat_state.h"

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <unordered_set>

#include "core/text.h"
#include "core/utf8.h"

namespace kestrum::headless {
namespace {

using probes::AiSample;

constexpr std::string_view kVagueSuffix = "/projects";

// The characters that end a path component here: "/" everywhere, "\" too where it is the
// system's separator.
bool is_separator(char c) {
  return c == '/' || (std::filesystem::path::preferred_separator == '\\' && c == '\\');
}

// The last named component of a path as the file name of that path: trailing separators and "."
// components do not count; a last ".." (or a path of separators alone) has none.
std::optional<std::string_view> last_component(std::string_view path) {
  while (true) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    const std::string_view name = path.substr(start);
    if (name == ".") {
      if (start == 0) return std::nullopt;  // "." alone names no file
      path = path.substr(0, start);
      continue;
    }
    if (name.empty() || name == "..") return std::nullopt;
    return name;
  }
}

std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, chars = 0;
  while (i < text.size() && chars < max_chars) {
    const std::size_t len = utf8_sequence_length(text, i);
    i += len == 0 ? 1 : len;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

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

std::string_view tool_app_name(std::string_view tool) {
  struct Name {
    std::string_view tool, app;
  };
  static constexpr Name kNames[] = {
      {"pi", "Pi"},
      {"codex", "Codex CLI"},
      {"aider", "Aider"},
      {"cursor", "Cursor"},
      {"ollama", "Ollama"},
      {"copilot", "GitHub Copilot"},
      {"opencode", "OpenCode"},
      {"windsurf", "Windsurf"},
      {"oh-my-pi", "oh-my-pi"},
      {"gemini-cli", "Gemini CLI"},
      {"claude-code", "Claude Code"},
      {"claude-desktop", "Claude"},
  };
  for (const Name& n : kNames) {
    if (n.tool == tool) return n.app;
  }
  return "AI";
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

std::optional<std::string> agent_title_for_sample(const AiSample& sample) {
  std::string_view text;
  if (sample.title) text = trim_unicode_space(*sample.title);
  if (text.empty() && sample.project_path) {
    if (std::optional<std::string_view> name = last_component(*sample.project_path)) {
      if (is_valid_utf8(*name)) text = trim_unicode_space(*name);
    }
  }
  if (text.empty()) return std::nullopt;
  return cut_to_chars(text, HEARTBEAT_TITLE_MAX_CHARS);
}

HeartbeatState build_heartbeat_state(std::span<const AiSample> samples, const Config& config) {
  HeartbeatState out;
  if (!config.tracking) {
    if (!config.pause) out.state = "off";
    else if (config.pause->reason == "stopped") out.state = "stopped";
    else out.state = "paused";
    if (config.pause) out.until = config.pause->until;
    return out;
  }
  const AiSample* active = pick_active_probe_sample(samples);
  if (active == nullptr) {
    out.state = "off";
    return out;
  }
  out.state = "active";
  out.app = std::string(tool_app_name(active->tool));
  out.title = agent_title_for_sample(*active);
  std::unordered_set<std::string_view> taken;
  for (const AiSample& s : samples) {
    if (out.agents.size() >= MAX_HEARTBEAT_AGENTS) break;
    if (!is_working_sample(s) || !taken.insert(s.external_id).second) continue;
    out.agents.push_back(AgentEntry{s.tool, agent_title_for_sample(s)});
  }
  return out;
}

}  // namespace kestrum::headless
