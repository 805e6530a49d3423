// Finding session files: the walk, the recency test, the folder search and file identifiers.
#include "probes/session_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "probes/probe_io.h"
#include "support/probe_fakes.h"
#include "support/env.h"
#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;

std::vector<std::string> relative_names(const std::vector<FoundFile>& found, const fs::path& root) {
  std::vector<std::string> out;
  for (const FoundFile& f : found) out.push_back(f.path.lexically_relative(root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<FoundFile> walk(const fs::path& root, std::uint32_t max_depth,
                            std::optional<std::string_view> wanted = std::nullopt, bool skip_hidden = false,
                            WalkFilter filter = [](FileTime) { return true; }) {
  std::vector<FoundFile> out;
  walk_dir(root, WalkOptions{.max_depth = max_depth, .wanted_name = wanted, .skip_hidden = skip_hidden}, filter, out);
  return out;
}

TEST(WalkDir, NamesDepthAndSkippedFolders) {
  kestrum::test::TempHome home;
  const fs::path root = home.path() / "root";
  for (const char* rel : {"a.jsonl", "x.y.jsonl", ".jsonl", "a.JSONL", "a.jsonl.bak", "sub/b.jsonl",
                          "sub/deeper/z.jsonl", "node_modules/c.jsonl", "node_modules2/d.jsonl",
                          "Code Cache/e.jsonl", "code cache/f.jsonl", ".vscode/g.jsonl", ".aider/h.jsonl",
                          ".git/i.jsonl", "target/j.jsonl", ".aider.chat.history.md",
                          "sub/.aider.chat.history.md", "sub/.aider.chat.history.mdx"}) {
    home.write(fs::path("root") / rel, "{}\n");
  }

  EXPECT_EQ(relative_names(walk(root, 0), root), (std::vector<std::string>{"a.jsonl", "x.y.jsonl"}));
#ifdef _WIN32
  // Names differing in case only are one folder there: "code cache/f.jsonl" went into "Code Cache".
  EXPECT_TRUE(fs::exists(root / "Code Cache" / "f.jsonl"));
  EXPECT_EQ(relative_names(walk(root, 1), root),
            (std::vector<std::string>{".aider/h.jsonl", ".vscode/g.jsonl", "a.jsonl", "node_modules2/d.jsonl",
                                      "sub/b.jsonl", "x.y.jsonl"}));
  EXPECT_EQ(relative_names(walk(root, 1, std::nullopt, true), root),
            (std::vector<std::string>{".aider/h.jsonl", "a.jsonl", "node_modules2/d.jsonl", "sub/b.jsonl",
                                      "x.y.jsonl"}));
#else
  EXPECT_EQ(relative_names(walk(root, 1), root),
            (std::vector<std::string>{".aider/h.jsonl", ".vscode/g.jsonl", "a.jsonl", "code cache/f.jsonl",
                                      "node_modules2/d.jsonl", "sub/b.jsonl", "x.y.jsonl"}));
  EXPECT_EQ(relative_names(walk(root, 1, std::nullopt, true), root),
            (std::vector<std::string>{".aider/h.jsonl", "a.jsonl", "code cache/f.jsonl", "node_modules2/d.jsonl",
                                      "sub/b.jsonl", "x.y.jsonl"}));
#endif
  EXPECT_EQ(relative_names(walk(root, 2, ".aider.chat.history.md"), root),
            (std::vector<std::string>{".aider.chat.history.md", "sub/.aider.chat.history.md"}));

  // Found files carry their listed size and their identifier.
  auto top = walk(root, 0);
  ASSERT_FALSE(top.empty());
  EXPECT_EQ(top[0].size, 3u);
  EXPECT_EQ(top[0].id, path_file_id(top[0].path));

  // A folder that cannot be listed yields nothing.
  EXPECT_TRUE(walk(root / "missing", 3).empty());
  EXPECT_TRUE(walk(root / "a.jsonl", 3).empty());
}

TEST(WalkDir, LinksAndTheFilter) {
  kestrum::test::TempHome home;
  const fs::path root = home.path() / "root";
  home.write("elsewhere/z.jsonl", "{}\n");
  home.write("target.txt", "0123456789");
  fs::create_directories(root);
  if (!kestrum::test::links_can_be_made(root)) GTEST_SKIP() << "no symbolic links can be made here";
  fs::create_directory_symlink(home.path() / "elsewhere", root / "linked");
  fs::create_symlink(home.path() / "target.txt", root / "file-link.jsonl");
  fs::create_symlink(home.path() / "missing", root / "dead.jsonl");
  fs::create_directory_symlink(root, root / "loop");  // back to the folder being walked: not entered

  auto found = walk(root, 1);
  EXPECT_EQ(relative_names(found, root),
            (std::vector<std::string>{"dead.jsonl", "file-link.jsonl", "linked/z.jsonl"}));
  // A link that is not to a folder is judged by its own metadata, not its target's.
  for (const FoundFile& f : found) {
    if (f.path.filename() == "file-link.jsonl") {
      EXPECT_EQ(f.size, (home.path() / "target.txt").native().size());
    }
  }

  // The filter sees each file's own last-write time.
  const FileTime dead_time = test::last_write_of(root / "dead.jsonl");
  auto only_dead = walk(root, 0, std::nullopt, false, [dead_time](FileTime t) { return t == dead_time; });
  ASSERT_FALSE(only_dead.empty());
  for (const FoundFile& f : only_dead) EXPECT_EQ(test::last_write_of(f.path), dead_time);
}

// Every real folder is listed once however many links lead to it (back to itself, to an ancestor,
// to a sibling), and every real file is reported once, under the first path that found it; across
// the walks of one FileWalk too.
TEST(WalkDir, EachRealFolderAndFileOnce) {
  kestrum::test::TempHome home;
  const fs::path root = home.path() / "root";
  for (const char* rel : {"root/a/one.jsonl", "root/b/two.jsonl", "outside/three.jsonl"}) home.write(rel, "{}\n");
  if (!kestrum::test::links_can_be_made(root)) GTEST_SKIP() << "no symbolic links can be made here";
  for (int i = 0; i < 14; ++i) {
    const fs::path target = i % 3 == 0 ? root : i % 3 == 1 ? home.path() : root / "b";
    fs::create_directory_symlink(target, root / (i % 2 ? "a" : "b") / ("link" + std::to_string(i)));
  }
  fs::create_symlink(root / "a" / "one.jsonl", root / "b" / "one-again.jsonl");

  reset_probe_io_counters();
  const std::vector<FoundFile> found = walk(root, 5);
  // root, a, b, and the home and "outside" reached through links are each walked once; a folder
  // first reached through a link is listed once more under its own name, and no further.
  EXPECT_LE(probe_io_counters().folder_listings, 10u);
  std::vector<std::string> files;
  for (const FoundFile& f : found) files.push_back(f.path.filename().string());
  std::sort(files.begin(), files.end());
  // "one" under one of its two names, "two" once, "three" once through the link to the home.
  ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
  EXPECT_TRUE(files[0] == "one-again.jsonl" || files[0] == "one.jsonl");
  EXPECT_EQ(files[1], "three.jsonl");
  EXPECT_EQ(files[2], "two.jsonl");
  for (const FoundFile& f : found) EXPECT_EQ(f.id, path_file_id(f.path));

  // One FileWalk over two starting folders: the second adds nothing the first already found.
  FileWalk shared;
  std::vector<FoundFile> out;
  const auto any = [](FileTime) { return true; };
  shared.walk(root / "a", WalkOptions{.max_depth = 0}, any, out);
  shared.walk(root / "b", WalkOptions{.max_depth = 0}, any, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].path, root / "a" / "one.jsonl");
  EXPECT_EQ(out[1].path, root / "b" / "two.jsonl");

  // Past the scan's time limit no folder is listed.
  const ScanTimeLimit expired(std::chrono::nanoseconds(0));
  reset_probe_io_counters();
  EXPECT_TRUE(walk(root, 5).empty());
  EXPECT_EQ(probe_io_counters().folder_listings, 0u);
}

TEST(IsRecent, Boundaries) {
  const FileTime now = 133000000000000000ULL;
  const FileTime window = 600 * test::kTicksPerSec;
  EXPECT_TRUE(is_recent(now, now));
  EXPECT_TRUE(is_recent(now, now - window));
  EXPECT_FALSE(is_recent(now, now - window - 1));
  EXPECT_FALSE(is_recent(now, now + 1));
  EXPECT_FALSE(is_recent(now, 0));
}

TEST(CollectRecentFolders, DistinctLiveFoldersInWalkOrder) {
  kestrum::test::TempHome home;
  const fs::path root = home.path() / "sessions";
  home.write("sessions/live/one.jsonl", "x");
  home.write("sessions/live/two.jsonl", "x");
  home.write("sessions/a/b/deep.jsonl", "x");
  home.write("sessions/a/b/c/d/too-deep.jsonl", "x");
  home.write("sessions/old/old.jsonl", "x");
  home.write("sessions/other/notes.txt", "x");
  test::shift_mtime(root / "old/old.jsonl", std::chrono::seconds(-700));

  FakeClock clock;
  test::set_file_time(clock, test::last_write_of(root / "live/one.jsonl") + 5 * test::kTicksPerSec);
  auto folders = collect_recent_folders(root, 2, clock);
  std::vector<std::string> names;
  for (const fs::path& f : folders) names.push_back(f.lexically_relative(root).generic_string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a/b", "live"}));

  // Ten minutes later nothing is live.
  test::set_file_time(clock, test::last_write_of(root / "live/one.jsonl") + 601 * test::kTicksPerSec);
  EXPECT_TRUE(collect_recent_folders(root, 5, clock).empty());
  EXPECT_TRUE(collect_recent_folders(root / "missing", 5, clock).empty());
}

TEST(PathFileId, FnvOfSlashedText) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(path_file_id("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(path_file_id("C:\\a\\b.jsonl"), path_file_id("C:/a/b.jsonl"));
  EXPECT_EQ(path_file_id("/x").size(), 16u);

  std::vector<FoundFile> files = {{"C:\\a\\b.jsonl", 1, path_file_id("C:\\a\\b.jsonl")},
                                  {"other.jsonl", 2, path_file_id("other.jsonl")},
                                  {"C:/a/b.jsonl", 3, path_file_id("C:/a/b.jsonl")}};
  auto kept = dedupe_found_files(files);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].size, 1u);  // the first find wins
  EXPECT_EQ(kept[1].size, 2u);
}

TEST(FileName, ExtensionAndStem) {
  EXPECT_EQ(file_name_extension("a.jsonl"), "jsonl");
  EXPECT_EQ(file_name_extension("x.y.jsonl"), "jsonl");
  EXPECT_EQ(file_name_extension(".jsonl"), std::nullopt);
  EXPECT_EQ(file_name_extension("..jsonl"), "jsonl");
  EXPECT_EQ(file_name_extension(".."), std::nullopt);
  EXPECT_EQ(file_name_extension("noext"), std::nullopt);
  EXPECT_EQ(file_name_extension("a."), "");
  EXPECT_EQ(file_name_stem("abc.def.jsonl"), "abc.def");
  EXPECT_EQ(file_name_stem(".jsonl"), ".jsonl");
  EXPECT_EQ(file_name_stem("plain"), "plain");
}

TEST(FolderCache, ReusedForFiveMinutes) {
  FakeClock clock;
  FolderCache cache;
  int searches = 0;
  std::vector<fs::path> result;
  auto search = [&] {
    ++searches;
    return result;
  };
  EXPECT_TRUE(cache.get(clock, search).empty());  // an empty result is kept like any other
  EXPECT_EQ(searches, 1);

  result = {"/a"};
  test::advance_monotonic(clock, std::chrono::milliseconds(299999));
  EXPECT_TRUE(cache.get(clock, search).empty());
  EXPECT_EQ(searches, 1);

  test::advance_monotonic(clock, std::chrono::milliseconds(1));
  EXPECT_EQ(cache.get(clock, search), std::vector<fs::path>{"/a"});
  EXPECT_EQ(searches, 2);

  // A clock that reads earlier than the kept instant keeps the list.
  result = {"/b"};
  const FakeClock earlier;
  EXPECT_EQ(cache.get(earlier, search), std::vector<fs::path>{"/a"});
  EXPECT_EQ(searches, 2);
}

}  // namespace
}  // namespace kestrum::probes
