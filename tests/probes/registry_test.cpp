// The probe registry, its roots and the availability tests on a single root.
#include "probes/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "support/probe_fakes.h"
#include "support/temp_home.h"
#include "support/env.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::FakeEnvironment;


TEST(Registry, ProbesKeepTheirFixedOrder) {
  const std::vector<std::string_view> order = {"claude-code", "cursor",     "codex",  "opencode",
                                               "copilot",     "claude-desktop", "windsurf", "aider",
                                               "gemini-cli",  "ollama",     "oh-my-pi", "pi"};
  FakeEnvironment full;
  test::set_home(full, "/h", /*apart=*/true);
  const FakeEnvironment empty;
  for (const FakeEnvironment* env_ptr : {static_cast<const FakeEnvironment*>(&full), &empty}) {
    const FakeEnvironment& env = *env_ptr;
    ChatProjects projects;
    const ProbeList list = default_probes(projects, platform::system_clock(), env);
    std::vector<std::string_view> names;
    for (const auto& p : list) names.push_back(p->name());
    // All twelve, in the fixed order, whether or not their folders are known.
    EXPECT_EQ(names, order);
  }
  // With no known folder, the probes that read a single folder are all unavailable.
  ChatProjects projects;
  const FakeEnvironment none;
  for (const auto& p : default_probes(projects, platform::system_clock(), none)) {
    for (std::string_view n : {"claude-code", "codex", "gemini-cli", "oh-my-pi", "pi", "windsurf", "cursor", "copilot"}) {
      if (p->name() == n) {
        EXPECT_FALSE(p->is_available()) << n;
      }
    }
  }
}

TEST(Registry, RootsFromKnownFolders) {
  FakeEnvironment env;
  test::set_home(env, "/h", /*apart=*/true);
  EXPECT_EQ(claude_code_root(env), fs::path("/h/.claude/projects"));
  EXPECT_EQ(codex_root(env), fs::path("/h/.codex/sessions"));
  EXPECT_EQ(gemini_cli_root(env), fs::path("/h/.gemini/tmp"));
  EXPECT_EQ(home_agent_sessions_dir(env, ".omp"), fs::path("/h/.omp/agent/sessions"));
  EXPECT_EQ(home_agent_sessions_dir(env, ".pi"), fs::path("/h/.pi/agent/sessions"));
  EXPECT_EQ(cursor_user_dir(env), fs::path("/h/roaming/Cursor/User"));
  EXPECT_EQ(windsurf_root(env), fs::path("/h/roaming/Windsurf/User/workspaceStorage"));
  EXPECT_EQ(copilot_user_dirs(env),
            (std::vector<fs::path>{"/h/roaming/Code/User", "/h/roaming/Code - OSS/User",
                                   "/h/roaming/Code - Insiders/User", "/h/roaming/VSCodium/User"}));
  EXPECT_EQ(opencode_db_path(env), fs::path("/h/.local/share/opencode/opencode.db"));

  const FakeEnvironment none;
  EXPECT_FALSE(claude_code_root(none));
  EXPECT_FALSE(home_agent_sessions_dir(none, ".pi"));
  EXPECT_FALSE(cursor_user_dir(none));
  EXPECT_TRUE(copilot_user_dirs(none).empty());
  EXPECT_TRUE(claude_desktop_dirs(none).empty());
  EXPECT_FALSE(opencode_db_path(none));
}

TEST(Registry, RootsOfTheRealHome) {
  kestrum::test::TempHome home;
  const platform::Environment& env = platform::system_environment();
  EXPECT_EQ(claude_code_root(env), home.path() / ".claude" / "projects");
  EXPECT_EQ(cursor_user_dir(env), home.path() / ".config" / "Cursor" / "User");
  EXPECT_EQ(opencode_db_path(env), home.path() / ".local" / "share" / "opencode" / "opencode.db");
  kestrum::test::set_env("XDG_DATA_HOME", "/xdg");
  EXPECT_EQ(opencode_db_path(env), fs::path("/xdg/opencode/opencode.db"));
}

TEST(Registry, OpenCodeDatabasePathRules) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool profile;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {{{"OPENCODE_DB", "/db/oc.db"}, {"XDG_DATA_HOME", "/x"}}, true, fs::path("/db/oc.db")},
      {{{"OPENCODE_DB", ""}, {"XDG_DATA_HOME", "/x"}}, true, fs::path("")},  // used as it stands
      {{{"OPENCODE_DB", "/bad\xff"}, {"XDG_DATA_HOME", "/x"}}, true, fs::path("/x/opencode/opencode.db")},
      {{{"XDG_DATA_HOME", ""}}, true, fs::path("opencode/opencode.db")},  // any value, even empty
      {{{"XDG_DATA_HOME", "rel"}}, false, fs::path("rel/opencode/opencode.db")},
      {{}, true, fs::path("/h/.local/share/opencode/opencode.db")},
      {{}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeEnvironment env;
    for (const auto& [name, value] : c.vars) env.set_var(name, value);
    if (c.profile) env.set_profile("/h");
    EXPECT_EQ(opencode_db_path(env), c.path);
  }
}

TEST(Registry, ClaudeDesktopFoldersWithoutRepeats) {
  FakeEnvironment env;
  test::set_home(env, "/h", /*apart=*/true);
  EXPECT_EQ(claude_desktop_dirs(env), (std::vector<fs::path>{"/h/roaming/Claude", "/h/roaming/Claude-3p",
                                                             "/h/local/Claude", "/h/local/Claude-3p"}));
  env.set_local("/h/roaming/");  // the same folder, written differently
  EXPECT_EQ(claude_desktop_dirs(env), (std::vector<fs::path>{"/h/roaming/Claude", "/h/roaming/Claude-3p"}));
  env.set_roaming(std::nullopt);
  EXPECT_EQ(claude_desktop_dirs(env).size(), 2u);
}

TEST(Registry, AiderInputs) {
  kestrum::test::TempHome home;
  fs::create_directories(home.path() / "code");
  fs::create_directories(home.path() / "src");
  home.write("work", "a file, not a folder");
  FakeEnvironment env;
  test::set_home(env, home.path(), /*apart=*/true);
  env.set_var("AIDER_CHAT_HISTORY_FILE", "/h/history.md");
  AiderInputs in = aider_inputs(env);
  EXPECT_EQ(in.history_file, fs::path("/h/history.md"));
  EXPECT_EQ(in.candidates, (std::vector<AiderCandidate>{{home.path() / "src", 4}, {home.path() / "code", 4}}));

  env.set_var("AIDER_CHAT_HISTORY_FILE", "");
  EXPECT_FALSE(aider_inputs(env).history_file);
  env.set_var("AIDER_CHAT_HISTORY_FILE", "\xfe");
  EXPECT_FALSE(aider_inputs(env).history_file);
  EXPECT_TRUE(aider_inputs(FakeEnvironment{}).candidates.empty());
}

TEST(Registry, RootTests) {
  kestrum::test::TempHome home;
  home.write("file", "x");
  fs::create_directories(home.path() / "dir");
  if (!kestrum::test::links_can_be_made(home.path())) GTEST_SKIP() << "no symbolic links can be made here";
  fs::create_directory_symlink(home.path() / "dir", home.path() / "dir-link");
  fs::create_symlink(home.path() / "gone", home.path() / "dangling");

  struct Case {
    std::optional<fs::path> root;
    bool exists, is_dir;
  };
  const Case cases[] = {
      {std::nullopt, false, false},
      {home.path() / "file", true, false},
      {home.path() / "dir", true, true},
      {home.path() / "dir-link", true, true},
      {home.path() / "dangling", false, false},
      {home.path() / "missing", false, false},
      {fs::path(home.path().native() + fs::path::string_type{'\0', '/', 'd', 'i', 'r'}), false, false},
  };
  for (const Case& c : cases) {
    const std::string shown = c.root ? core::path_to_utf8_lossy(*c.root) : "none";
    EXPECT_EQ(root_exists(c.root), c.exists) << shown;
    EXPECT_EQ(root_is_dir(c.root), c.is_dir) << shown;
  }
}

}  // namespace
}  // namespace kestrum::probes
