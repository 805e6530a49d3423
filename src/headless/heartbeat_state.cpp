#include "headless/heartbeat_state.h"

#include <filesystem>
#include <unordered_set>

#include "capture/active_agent.h"
#include "core/text.h"
#include "core/utf8.h"

namespace kestrum::headless {
namespace {

using probes::AiSample;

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

}  // namespace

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

std::optional<std::string> agent_title_for_sample(const AiSample& sample) {
  std::string_view text;
  if (sample.title) text = core::trim_unicode_space(*sample.title);
  if (text.empty() && sample.project_path) {
    if (std::optional<std::string_view> name = last_component(*sample.project_path)) {
      if (core::is_valid_utf8(*name)) text = core::trim_unicode_space(*name);
    }
  }
  if (text.empty()) return std::nullopt;
  return std::string(core::utf8_prefix(text, HEARTBEAT_TITLE_MAX_CHARS));
}

HeartbeatState build_heartbeat_state(std::span<const AiSample> samples, const core::Config& config) {
  HeartbeatState out;
  if (!config.tracking) {
    if (!config.pause) out.state = "off";
    else if (config.pause->reason == "stopped") out.state = "stopped";
    else out.state = "paused";
    if (config.pause) out.until = config.pause->until;
    return out;
  }
  const AiSample* active = capture::pick_active_probe_sample(samples);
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
    if (!capture::is_working_sample(s) || !taken.insert(s.external_id).second) continue;
    out.agents.push_back(AgentEntry{s.tool, agent_title_for_sample(s)});
  }
  return out;
}

}  // namespace kestrum::headless
