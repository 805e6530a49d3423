#include "probes/registry.h"

#include <memory>

#include "core/utf8.h"
#include "platform/file_info.h"
#include "probes/aider.h"
#include "probes/claude_code.h"
#include "probes/claude_desktop.h"
#include "probes/codex.h"
#include "probes/copilot.h"
#include "probes/cursor.h"
#include "probes/gemini_cli.h"
#include "probes/ollama.h"
#include "probes/opencode.h"
#include "probes/path_key.h"
#include "probes/pi.h"
#include "probes/workspace_db.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> under(const std::optional<fs::path>& base, std::initializer_list<const char*> parts) {
  if (!base) return std::nullopt;
  fs::path p = *base;
  for (const char* part : parts) p /= part;
  return p;
}

// An environment variable that must hold valid Unicode to count.
std::optional<std::string> unicode_env(const ProbeEnvironment& env, const char* name) {
  auto v = env.env_var(name);
  if (v && !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

ProbeList default_probes(const ChatProjects& projects, const ProbeClock& clock, const ProbeEnvironment& env) {
  ProbeList list;
  // The order is fixed; each probe takes its slot as it is built:
  //   1 "claude-code"     claude_code_root, chat matching
  list.push_back(std::make_unique<ClaudeCodeProbe>(claude_code_root(env), projects, clock, env));
  //   2 "cursor"          cursor_user_dir (workspaceStorage, globalStorage/state.vscdb),
  //                       profile/.cursor/projects, chat matching (two handles)
  list.push_back(std::make_unique<CursorProbe>(
      under(cursor_user_dir(env), {"workspaceStorage"}), under(cursor_user_dir(env), {"globalStorage", "state.vscdb"}),
      under(env.profile_dir(), {".cursor", "projects"}), projects, projects, clock, env));
  //   3 "codex"           codex_root, chat matching
  list.push_back(std::make_unique<CodexProbe>(codex_root(env), projects, clock, env));
  //   4 "opencode"        opencode_db_path
  list.push_back(std::make_unique<OpenCodeProbe>(opencode_db_path(env), clock));
  //   5 "copilot"         copilot_user_dirs, chat matching
  list.push_back(std::make_unique<CopilotProbe>(copilot_user_dirs(env), projects, clock, env));
  //   6 "claude-desktop"  claude_desktop_dirs, chat matching
  list.push_back(std::make_unique<ClaudeDesktopProbe>(claude_desktop_dirs(env), projects, clock, env));
  //   7 "windsurf"        windsurf_root
  list.push_back(std::make_unique<WindsurfProbe>(windsurf_root(env), clock));
  //   8 "aider"           aider_inputs
  {
    AiderInputs aider = aider_inputs(env);
    list.push_back(std::make_unique<AiderProbe>(std::move(aider.candidates), std::move(aider.history_file), clock, env));
  }
  //   9 "gemini-cli"      gemini_cli_root, chat matching
  list.push_back(std::make_unique<GeminiCliProbe>(gemini_cli_root(env), projects, clock, env));
  //  10 "ollama"          the local server, no roots
  list.push_back(std::make_unique<OllamaProbe>());
  //  11 "oh-my-pi"        home_agent_sessions_dir(".omp"), chat matching
  list.push_back(std::make_unique<PiProbe>("oh-my-pi", home_agent_sessions_dir(env, ".omp"), projects, clock, env));
  //  12 "pi"              home_agent_sessions_dir(".pi"), chat matching
  list.push_back(std::make_unique<PiProbe>("pi", home_agent_sessions_dir(env, ".pi"), projects, clock, env));
  return list;
}

bool root_exists(const std::optional<fs::path>& root) {
  return root && platform::file_info(*root, true).has_value();
}

bool root_is_dir(const std::optional<fs::path>& root) {
  if (!root) return false;
  const auto info = platform::file_info(*root, true);
  return info && info->is_dir;
}

std::optional<fs::path> home_agent_sessions_dir(const ProbeEnvironment& env, std::string_view folder) {
  auto profile = env.profile_dir();
  if (!profile) return std::nullopt;
  return *profile / folder / "agent" / "sessions";
}

std::optional<fs::path> cursor_user_dir(const ProbeEnvironment& env) {
  return under(env.roaming_app_data_dir(), {"Cursor", "User"});
}

std::optional<fs::path> claude_code_root(const ProbeEnvironment& env) {
  return under(env.profile_dir(), {".claude", "projects"});
}

std::optional<fs::path> codex_root(const ProbeEnvironment& env) {
  return under(env.profile_dir(), {".codex", "sessions"});
}

std::optional<fs::path> opencode_db_path(const ProbeEnvironment& env) {
  if (auto db = unicode_env(env, "OPENCODE_DB")) return path_from_utf8(*db);
  if (auto xdg = env.env_var("XDG_DATA_HOME")) return fs::path(*xdg) / "opencode" / "opencode.db";
  return under(env.profile_dir(), {".local", "share", "opencode", "opencode.db"});
}

std::vector<fs::path> copilot_user_dirs(const ProbeEnvironment& env) {
  std::vector<fs::path> out;
  const auto roaming = env.roaming_app_data_dir();
  if (!roaming) return out;
  for (const char* editor : {"Code", "Code - OSS", "Code - Insiders", "VSCodium"}) {
    out.push_back(*roaming / editor / "User");
  }
  return out;
}

std::vector<fs::path> claude_desktop_dirs(const ProbeEnvironment& env) {
  std::vector<fs::path> out;
  if (auto roaming = env.roaming_app_data_dir()) {
    out.push_back(*roaming / "Claude");
    out.push_back(*roaming / "Claude-3p");
  }
  if (auto local = env.local_app_data_dir()) {
    for (const char* name : {"Claude", "Claude-3p"}) {
      fs::path candidate = *local / name;
      bool listed = false;
      for (const fs::path& p : out) listed = listed || same_path(p, candidate);
      if (!listed) out.push_back(std::move(candidate));
    }
  }
  return out;
}

std::optional<fs::path> windsurf_root(const ProbeEnvironment& env) {
  return under(env.roaming_app_data_dir(), {"Windsurf", "User", "workspaceStorage"});
}

std::optional<fs::path> gemini_cli_root(const ProbeEnvironment& env) {
  return under(env.profile_dir(), {".gemini", "tmp"});
}

AiderInputs aider_inputs(const ProbeEnvironment& env) {
  AiderInputs out;
  if (auto file = unicode_env(env, "AIDER_CHAT_HISTORY_FILE"); file && !file->empty()) {
    out.history_file = path_from_utf8(*file);
  }
  if (auto profile = env.profile_dir()) {
    for (const char* name : {"src", "projects", "code", "dev", "work", "git", "repos"}) {
      fs::path folder = *profile / name;
      if (root_is_dir(folder)) out.candidates.push_back(AiderCandidate{std::move(folder), 4});
    }
  }
  return out;
}

}  // namespace kestrum::probes
