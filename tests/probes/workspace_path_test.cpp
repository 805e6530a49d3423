// The per-session project vote, the repository search and the workspace-file helpers.
#include "probes/workspace_path.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "probes/probe_io.h"

#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

// A home with a repository "src/app" (".git" folder), a linked worktree "src/wt" (".git" file) and
// a plain folder "loose".
struct Tree {
  kestrum::test::TempHome home;
  fs::path app, wt, loose;
  Tree() {
    app = home.path() / "src" / "app";
    wt = home.path() / "src" / "wt";
    loose = home.path() / "loose";
    fs::create_directories(app / ".git");
    fs::create_directories(app / "lib");
    home.write("src/wt/.git", "gitdir: elsewhere\n");
    fs::create_directories(loose / "inner");
  }
  WorkspaceVotes votes() const { return new_workspace_votes(); }  // HOME is the temporary home
};

TEST(ProjectRootOf, NearestGitEntryBelowHome) {
  Tree t;
  WorkspaceVotes v = t.votes();
  EXPECT_EQ(project_root_of(v, t.app / "lib" / "x.rs"), t.app);  // a file path need not exist
  EXPECT_EQ(project_root_of(v, t.app), t.app);
  EXPECT_EQ(project_root_of(v, t.wt / "a" / "b"), t.wt);
  EXPECT_EQ(project_root_of(v, t.loose / "inner"), std::nullopt);

  // A ".git" in the profile folder itself is never found.
  fs::create_directories(t.home.path() / ".git");
  WorkspaceVotes fresh = t.votes();
  EXPECT_EQ(project_root_of(fresh, t.loose / "inner"), std::nullopt);
  // Without a known home the search climbs on.
  WorkspaceVotes homeless;
  EXPECT_EQ(project_root_of(homeless, t.loose / "inner"), t.home.path());
}

TEST(ProjectRootOf, TwelveFoldersAtMost) {
  Tree t;
  fs::path deep = t.loose;
  for (int i = 0; i < 12; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  fs::create_directories(t.loose / "d0" / ".git");
  // loose/d0 is the 11th ancestor of deep (tested); put ".git" one level higher and it is the 12th.
  WorkspaceVotes v = t.votes();
  EXPECT_EQ(project_root_of(v, deep), t.loose / "d0");
  fs::remove_all(t.loose / "d0" / ".git");
  fs::create_directories(t.loose / ".git");
  WorkspaceVotes v2 = t.votes();
  EXPECT_EQ(project_root_of(v2, deep), std::nullopt);
  EXPECT_EQ(project_root_of(v2, deep.parent_path()), t.loose);
}

TEST(ProjectRootOf, CachesAnswersUpToTheCap) {
  Tree t;
  WorkspaceVotes v = t.votes();
  const fs::path query = t.loose / "inner";
  EXPECT_EQ(project_root_of(v, query), std::nullopt);
  fs::create_directories(t.loose / ".git");
  EXPECT_EQ(project_root_of(v, query), std::nullopt);            // the empty answer is kept
  EXPECT_EQ(project_root_of(v, t.loose / "inner" / "."), std::nullopt);  // the same path
  EXPECT_EQ(project_root_of(v, t.loose / "other"), t.loose);

  for (int i = 0; v.root_cache.size() < PROJECT_ROOT_CACHE_CAP; ++i) {
    (void)project_root_of(v, t.loose / ("q" + std::to_string(i)));
  }
  EXPECT_EQ(project_root_of(v, t.loose / "one-more"), t.loose);
  EXPECT_EQ(v.root_cache.size(), 1u);
  EXPECT_EQ(project_root_of(v, query), t.loose);  // asked again after the cache was emptied
}

TEST(WorkspaceVotes, WorkingFolders) {
  Tree t;
  WorkspaceVotes v = t.votes();
  workspace_from_path(v, "relative/folder");
  workspace_from_path(v, "/");
  workspace_from_path(v, core::path_to_utf8_lossy(t.home.path()));
  EXPECT_EQ(voted_project_path(v), std::nullopt);

  workspace_from_path(v, core::path_to_utf8_lossy(t.loose));
  EXPECT_EQ(voted_project_path(v), core::path_to_utf8_lossy(t.loose));
  EXPECT_EQ(v.folder_votes.size(), 1u);

  // Any repository root beats any fallback folder.
  workspace_from_path(v, core::path_to_utf8_lossy(t.loose));
  workspace_from_path(v, core::path_to_utf8_lossy(t.app / "lib"));
  EXPECT_EQ(voted_project_path(v), core::path_to_utf8_lossy(t.app));
  EXPECT_EQ(v.best_folder->second, 2u);
  EXPECT_EQ(v.best_root->second, 1u);
}

// A session names its folder on every line; a repeated folder votes as resolving it anew would,
// also after the repository cache was emptied and the folder became a repository meanwhile.
TEST(WorkspaceVotes, RepeatedWorkingFolder) {
  Tree t;
  WorkspaceVotes v = t.votes();
  for (int i = 0; i < 3; ++i) workspace_from_path(v, core::path_to_utf8_lossy(t.loose));
  EXPECT_EQ(v.best_folder->second, 3u);
  fs::create_directories(t.loose / ".git");
  workspace_from_path(v, core::path_to_utf8_lossy(t.loose));  // the cached answer stands
  EXPECT_EQ(v.best_folder->second, 4u);
  EXPECT_FALSE(v.best_root);

  for (int i = 0; v.root_cache.size() < PROJECT_ROOT_CACHE_CAP; ++i) {
    (void)project_root_of(v, t.app / ("q" + std::to_string(i)));
  }
  (void)project_root_of(v, t.app / "one-more");  // empties the cache
  (void)project_root_of(v, t.loose);              // asked anew: now a repository
  workspace_from_path(v, core::path_to_utf8_lossy(t.loose));
  ASSERT_TRUE(v.best_root);
  EXPECT_EQ(v.best_root->first, t.loose);
  EXPECT_EQ(v.best_root->second, 1u);
  workspace_from_path(v, core::path_to_utf8_lossy(t.loose));
  workspace_from_path(v, core::path_to_utf8_lossy(t.loose / "."));  // another text for the same folder
  EXPECT_EQ(v.best_root->second, 3u);
  EXPECT_EQ(voted_project_path(v), core::path_to_utf8_lossy(t.loose));
}

TEST(WorkspaceVotes, ToolArguments) {
  Tree t;
  WorkspaceVotes v = t.votes();
  workspace_from_tool_args(v, "", core::path_to_utf8_lossy(t.app));
  workspace_from_tool_args(v, "https://example.org/x", core::path_to_utf8_lossy(t.app));
  workspace_from_tool_args(v, "lib/x.rs", std::nullopt);
  workspace_from_tool_args(v, "lib/x.rs", std::string_view("relative"));
  workspace_from_tool_args(v, core::path_to_utf8_lossy(t.loose / "inner"), std::nullopt);  // no repository: no vote
  EXPECT_EQ(voted_project_path(v), std::nullopt);
  EXPECT_TRUE(v.folder_votes.empty());

  // Relative to the working folder, ".." applied textually; a missing file votes through its folder.
  workspace_from_tool_args(v, "src/../lib/missing.rs", core::path_to_utf8_lossy(t.app));
  EXPECT_EQ(voted_project_path(v), core::path_to_utf8_lossy(t.app));
  workspace_from_tool_args(v, core::path_to_utf8_lossy(t.wt), std::nullopt);  // an existing folder is searched itself
  workspace_from_tool_args(v, core::path_to_utf8_lossy(t.wt / "f.txt"), std::nullopt);
  EXPECT_EQ(voted_project_path(v), core::path_to_utf8_lossy(t.wt));
}

// Within one scan a tool path is checked once, whatever session names it and however often; the
// next scan checks it again.
TEST(WorkspaceVotes, ToolPathsAreCheckedOncePerScan) {
  Tree t;
  const std::string file = core::path_to_utf8_lossy(t.app / "lib" / "x.rs");
  const std::string later = core::path_to_utf8_lossy(t.loose / "later");
  WorkspaceVotes first = t.votes(), second = t.votes();
  const auto metadata_reads = [](const std::function<void()>& votes) {
    const std::uint64_t before = probe_io_counters().metadata_calls;
    votes();
    return probe_io_counters().metadata_calls - before;
  };
  {
    const ScanFileChecks scan;
    EXPECT_EQ(metadata_reads([&] { workspace_from_tool_args(first, file, std::nullopt); }), 3u);  // x.rs, lib/.git, app/.git
    EXPECT_EQ(metadata_reads([&] {
                for (int i = 0; i < 1000; ++i) workspace_from_tool_args(first, file, std::nullopt);
              }),
              0u);
    // Another session: its own repository search, the file's check remembered.
    EXPECT_EQ(metadata_reads([&] { workspace_from_tool_args(second, file, std::nullopt); }), 2u);
    EXPECT_EQ(first.root_votes.begin()->second, 1001u);

    // What a scan saw stands until it ends: "later" becomes a repository, and is seen as one only
    // by the next scan.
    workspace_from_tool_args(first, later, std::nullopt);
    fs::create_directories(t.loose / "later" / ".git");
    {
      const ScanFileChecks inner;  // an inner scope shares the scan's answers
      // Only loose/.git: "later" is still no folder to this scan, and the search stops below home.
      EXPECT_EQ(metadata_reads([&] { workspace_from_tool_args(second, later, std::nullopt); }), 1u);
    }
    EXPECT_EQ(voted_project_path(second), core::path_to_utf8_lossy(t.app));
  }
  WorkspaceVotes third = t.votes();
  workspace_from_tool_args(third, later, std::nullopt);
  EXPECT_EQ(voted_project_path(third), core::path_to_utf8_lossy(t.loose / "later"));
  // Outside a scan every vote checks.
  EXPECT_EQ(metadata_reads([&] { workspace_from_tool_args(first, file, std::nullopt); }), 1u);
}

// The documented steps, through the public helpers, without the shortcuts the library takes for
// texts it has seen before or can handle as plain strings: the reference for both votes.
void reference_from_path(WorkspaceVotes& v, std::string_view text) {
  const fs::path path{std::string(text)};
  if (!path.is_absolute()) return;
  if (auto root = project_root_of(v, path)) {
    record_vote(v.root_votes, v.best_root, *root);
    return;
  }
  if (!path_parent(path) || (v.home && same_path(path, *v.home))) return;
  record_vote(v.folder_votes, v.best_folder, path);
}

void reference_tool_args(WorkspaceVotes& v, std::string_view text, std::optional<std::string_view> base) {
  if (text.empty() || text.find("://") != std::string_view::npos) return;
  const fs::path path{std::string(text)};
  fs::path candidate;
  if (path.is_absolute()) {
    candidate = normalize_lexically(path);
  } else {
    if (!base) return;
    const fs::path base_path{std::string(*base)};
    if (!base_path.is_absolute()) return;
    candidate = normalize_lexically(base_path / path);
  }
  fs::path start;
  const auto info = probe_file_info(candidate, true);
  if (info && info->is_dir) {
    start = candidate;
  } else {
    auto parent = path_parent(candidate);
    if (!parent) return;
    start = *parent;
  }
  if (auto root = project_root_of(v, start)) record_vote(v.root_votes, v.best_root, *root);
}

std::map<std::string, std::uint32_t> counts(const PathVotes& votes) {
  std::map<std::string, std::uint32_t> out;
  for (const auto& [key, n] : votes) out[key.key()] = n;
  return out;
}

void expect_same_votes(const WorkspaceVotes& a, const WorkspaceVotes& b, const std::string& step) {
  auto leader = [](const VoteLeader& l) {
    return l ? std::optional(std::pair(l->first.native(), l->second)) : std::nullopt;
  };
  EXPECT_EQ(leader(a.best_root), leader(b.best_root)) << step;
  EXPECT_EQ(leader(a.best_folder), leader(b.best_folder)) << step;
  EXPECT_EQ(counts(a.root_votes), counts(b.root_votes)) << step;
  EXPECT_EQ(counts(a.folder_votes), counts(b.folder_votes)) << step;
  EXPECT_EQ(a.root_cache.size(), b.root_cache.size()) << step;
}

// Working folders and tool paths of every spelling, voted in random order: the same votes,
// leaders (as spelled) and cache as the documented steps give, with the same metadata reads.
TEST(WorkspaceVotes, SameVotesAsTheDocumentedSteps) {
  Tree t;
  const std::string app = core::path_to_utf8_lossy(t.app), wt = core::path_to_utf8_lossy(t.wt), loose = core::path_to_utf8_lossy(t.loose);
  const std::string home = core::path_to_utf8_lossy(t.home.path());
  const std::vector<std::string> folders = {app, app + "/", app + "//lib", app + "/./lib/.", wt, wt + "/a/..",
                                            loose, loose + "/inner", home, "/", "relative/dir", ""};
  const std::vector<std::string> paths = {
      app + "/lib/x.rs", app + "//lib//", app + "/lib/../lib/./y.rs", app + "/.git", app + "/.git/HEAD",
      wt + "/f.txt", wt, loose + "/inner/z", "/kestrum-missing-top", loose + "/../" + "loose/inner", home + "/file", "/", "//", "/..",
      "/../..", "lib/x.rs", "./lib", "../app/lib/x.rs", "../../../../../../../../../..", "..", ".", "a//b/./c/..",
      "", "https://example.org/x", "file:///x", std::string("lib/nul\0x", 9), app + std::string("/\0/x", 4),
      "\xC3\xA9t\xC3\xA9/x"};
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    WorkspaceVotes fast = t.votes(), reference = t.votes();
    for (int step = 0; step < 60; ++step) {
      std::string label;
      ProbeIoCounters before = probe_io_counters();
      ProbeIoCounters fast_io, reference_io;
      if (rng() % 3 == 0) {
        const std::string& folder = folders[rng() % folders.size()];
        label = "folder " + folder;
        workspace_from_path(fast, folder);
        fast_io = probe_io_counters();
        reference_from_path(reference, folder);
      } else {
        const std::string& path = paths[rng() % paths.size()];
        const std::string& base = folders[rng() % folders.size()];
        const std::optional<std::string_view> base_arg =
            rng() % 4 == 0 ? std::nullopt : std::optional<std::string_view>(base);
        label = "path " + path + " from " + (base_arg ? base : std::string("(none)"));
        workspace_from_tool_args(fast, path, base_arg);
        fast_io = probe_io_counters();
        reference_tool_args(reference, path, base_arg);
      }
      reference_io = probe_io_counters();
      EXPECT_EQ(fast_io.metadata_calls - before.metadata_calls, reference_io.metadata_calls - fast_io.metadata_calls)
          << label;
      expect_same_votes(fast, reference, label);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// After the repository cache was emptied, a repeated working folder votes with the answer the
// cache now holds for it, spelled as that answer is.
TEST(WorkspaceVotes, RepeatedWorkingFolderVotesWithTheCachedAnswer) {
  Tree t;
  fs::create_directories(t.loose / ".git");
  WorkspaceVotes v = t.votes();
  const std::string spelled = core::path_to_utf8_lossy(t.loose) + "/";
  workspace_from_path(v, spelled);
  ASSERT_TRUE(v.best_root);
  EXPECT_EQ(core::path_to_utf8_lossy(v.best_root->first), spelled);

  for (int i = 0; v.root_cache.size() < PROJECT_ROOT_CACHE_CAP; ++i) {
    (void)project_root_of(v, t.app / ("q" + std::to_string(i)));
  }
  (void)project_root_of(v, t.app / "one-more");  // empties the cache
  EXPECT_EQ(project_root_of(v, t.loose), t.loose);  // now cached as spelled without the slash
  workspace_from_tool_args(v, core::path_to_utf8_lossy(t.app / "lib" / "x.rs"), std::nullopt);
  workspace_from_tool_args(v, core::path_to_utf8_lossy(t.app / "lib" / "y.rs"), std::nullopt);
  EXPECT_EQ(v.best_root->first, t.app);  // app has 2 votes, loose 1
  workspace_from_path(v, spelled);        // loose: 2, a tie
  workspace_from_path(v, spelled);        // loose: 3, the lead, spelled as the cached answer
  EXPECT_EQ(v.best_root->second, 3u);
  EXPECT_EQ(voted_project_path(v), core::path_to_utf8_lossy(t.loose));
}

TEST(RecordVote, LeaderChangesOnlyWhenOvertaken) {
  PathVotes map;
  VoteLeader leader;
  for (const char* p : {"/A", "/B", "/B", "/A"}) record_vote(map, leader, p);
  ASSERT_TRUE(leader);
  EXPECT_EQ(leader->first, fs::path("/B"));
  EXPECT_EQ(leader->second, 2u);
  record_vote(map, leader, "/A/");  // the same path as "/A"
  EXPECT_EQ(leader->first, fs::path("/A/"));
  EXPECT_EQ(leader->second, 3u);
  EXPECT_EQ(map.size(), 2u);
}

TEST(NormalizeLexically, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/w/src/../README.md", "/w/README.md"},
      {"/w/./a/./b", "/w/a/b"},
      {"/../a", "/a"},
      {"../a", "a"},
      {"a/../../b", "b"},
      {"./a/b/..", "a"},
      {"/", "/"},
      {"/a//b/", "/a/b"},
  };
#ifdef _WIN32  // either separator may stand between the parts there: compared in the generic form
  for (const Case& c : cases) EXPECT_EQ(normalize_lexically(c.in).generic_string(), c.out) << c.in;
#else
  for (const Case& c : cases) EXPECT_EQ(core::path_to_utf8_lossy(normalize_lexically(c.in)), c.out) << c.in;
#endif
}

TEST(FileUriToPath, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"file:///c%3A/Users/Jo%20Doe/proj", "c:/Users/Jo Doe/proj"},
      {"file://server/share/x", "server/share/x"},
      {"file://file:///home/x", "/home/x"},
      {"/home/plain", "/home/plain"},
      {"/a%4", "/a%4"},
      {"/a%zz", "/a%zz"},
      {"/caf%C3%A9", "/caf\u00E9"},
      {"/bad%FF", "/bad\uFFFD"},
      {"/C:", "C:"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_uri_to_path(c.in), c.out) << c.in;
}

TEST(WorkspaceJsonFolder, OnlyAStringFolder) {
  kestrum::test::TempHome home;
  struct Case {
    const char* content;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {R"({"folder":"file:///home/jo/my%20proj"})", "/home/jo/my proj"},
      {R"({"workspace":"file:///x.code-workspace"})", std::nullopt},
      {R"({"folder":3})", std::nullopt},
      {R"(["file:///x"])", std::nullopt},
      {"{not json", std::nullopt},
      {"{\"folder\":\"\xff\"}", std::nullopt},  // not UTF-8
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dir = home.path() / ("ws" + std::to_string(n++));
    home.write(dir.filename() / "workspace.json", c.content);
    EXPECT_EQ(workspace_json_folder(dir), c.folder) << c.content;
  }
  EXPECT_EQ(workspace_json_folder(home.path() / "none"), std::nullopt);
}

}  // namespace
}  // namespace kestrum::probes
