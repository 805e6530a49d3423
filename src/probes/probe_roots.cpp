#include "probes/probe_roots.h"

#include "core/utf8.h"
#include "platform/file_info.h"
#include "probes/path_key.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

// An environment variable that must hold valid Unicode to count.
std::optional<std::string> unicode_env(const platform::Environment& env, const char* name) {
  auto v = env.var(name);
  if (v && !core::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<fs::path> root_under(const std::optional<fs::path>& base, std::initializer_list<const char*> parts) {
  if (!base) return std::nullopt;
  fs::path p = *base;
  for (const char* part : parts) p /= part;
  return p;
}

bool root_exists(const std::optional<fs::path>& root) {
  return root && platform::file_info(*root, true).has_value();
}

bool root_is_dir(const std::optional<fs::path>& root) {
  if (!root) return false;
  const auto info = platform::file_info(*root, true);
  return info && info->is_dir;
}

std::optional<fs::path> home_agent_sessions_dir(const platform::Environment& env, std::string_view folder) {
  auto profile = env.profile_dir();
  if (!profile) return std::nullopt;
  return *profile / folder / "agent" / "sessions";
}

std::optional<fs::path> cursor_user_dir(const platform::Environment& env) {
  return root_under(env.roaming_app_data_dir(), {"Cursor", "User"});
}

std::optional<fs::path> claude_code_root(const platform::Environment& env) {
  return root_under(env.profile_dir(), {".claude", "projects"});
}

std::optional<fs::path> codex_root(const platform::Environment& env) {
  return root_under(env.profile_dir(), {".codex", "sessions"});
}

std::optional<fs::path> opencode_db_path(const platform::Environment& env) {
  if (auto db = unicode_env(env, "OPENCODE_DB")) return core::path_from_utf8(*db);
  if (auto xdg = env.var("XDG_DATA_HOME")) return fs::path(*xdg) / "opencode" / "opencode.db";
  return root_under(env.profile_dir(), {".local", "share", "opencode", "opencode.db"});
}

std::vector<fs::path> copilot_user_dirs(const platform::Environment& env) {
  std::vector<fs::path> out;
  const auto roaming = env.roaming_app_data_dir();
  if (!roaming) return out;
  for (const char* editor : {"Code", "Code - OSS", "Code - Insiders", "VSCodium"}) {
    out.push_back(*roaming / editor / "User");
  }
  return out;
}

std::vector<fs::path> claude_desktop_dirs(const platform::Environment& env) {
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

std::optional<fs::path> windsurf_root(const platform::Environment& env) {
  return root_under(env.roaming_app_data_dir(), {"Windsurf", "User", "workspaceStorage"});
}

std::optional<fs::path> gemini_cli_root(const platform::Environment& env) {
  return root_under(env.profile_dir(), {".gemini", "tmp"});
}

AiderInputs aider_inputs(const platform::Environment& env) {
  AiderInputs out;
  if (auto file = unicode_env(env, "AIDER_CHAT_HISTORY_FILE"); file && !file->empty()) {
    out.history_file = core::path_from_utf8(*file);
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
