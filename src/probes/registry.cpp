#include "probes/registry.h"

#include <memory>

#include "probes/aider.h"
#include "probes/claude_code.h"
#include "probes/claude_desktop.h"
#include "probes/codex.h"
#include "probes/copilot.h"
#include "probes/cursor.h"
#include "probes/gemini_cli.h"
#include "probes/ollama.h"
#include "probes/opencode.h"
#include "probes/pi.h"
#include "probes/workspace_db.h"

namespace kestrum::probes {


ProbeList default_probes(const ChatProjects& projects, const platform::Clock& clock, const platform::Environment& env) {
  ProbeList list;
  // The order is fixed; each probe takes its slot as it is built:
  //   1 "claude-code"     claude_code_root, chat matching
  list.push_back(std::make_unique<ClaudeCodeProbe>(claude_code_root(env), projects, clock, env));
  //   2 "cursor"          cursor_user_dir (workspaceStorage, globalStorage/state.vscdb),
  //                       profile/.cursor/projects, chat matching (two handles)
  list.push_back(std::make_unique<CursorProbe>(
      root_under(cursor_user_dir(env), {"workspaceStorage"}), root_under(cursor_user_dir(env), {"globalStorage", "state.vscdb"}),
      root_under(env.profile_dir(), {".cursor", "projects"}), projects, projects, clock, env));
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

}  // namespace kestrum::probes
