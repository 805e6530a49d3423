// Workspace databases of the VS Code kind and the windsurf probe, over real folders laid out as the
// editor keeps them on Linux (~/.config/Windsurf/User/workspaceStorage/<id>/state.vscdb).
#include "probes/workspace_db.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "support/probe_fakes.h"
#include "probes/registry.h"
#include "support/env.h"
#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;

// A workspace storage folder with files whose ages are set against a fixed "now".
struct Storage {
  kestrum::test::TempHome home;
  FakeClock clock;
  fs::path root;
  fs::file_time_type now_ft;

  Storage() {
    root = windsurf_root(platform::system_environment()).value();
    fs::create_directories(root);
    const fs::path stamp = home.write("stamp", "");
    // A whole second, so that every age set from it is exact where file times are set in seconds
    // (the Windows build's standard library).
    fs::last_write_time(stamp, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(stamp)));
    now_ft = fs::last_write_time(stamp);
    test::set_file_time(clock, test::last_write_of(stamp));
  }

  // storage/<id>/state.vscdb of `size` bytes, last written `age` ago.
  fs::path db(const std::string& id, std::size_t size, std::chrono::seconds age = std::chrono::seconds(1)) {
    const fs::path p = home.write(root / id / "state.vscdb", std::string(size, 'x'));
    fs::last_write_time(p, now_ft - age);
    return p;
  }
  void workspace_json(const std::string& id, const std::string& content) { home.write(root / id / "workspace.json", content); }
};

std::vector<std::string> names(const std::vector<StateDb>& dbs) {
  std::vector<std::string> out;
  for (const StateDb& d : dbs) out.push_back(d.folder_name);
  std::sort(out.begin(), out.end());
  return out;
}

std::map<std::string, AiSample> by_id(const std::vector<AiSample>& samples) {
  std::map<std::string, AiSample> out;
  for (const AiSample& s : samples) out[s.external_id] = s;
  return out;
}

TEST(FindStateDbs, KeepsDatabasesWrittenWithinFiveMinutes) {
  using std::chrono::seconds;
  Storage st;
  st.db("now", 10, seconds(0));
  st.db("edge", 20, seconds(300));
  st.db("stale", 30, seconds(301));
  st.db("future", 40, seconds(-60));
  fs::create_directories(st.root / "no-db");
  st.home.write(st.root / "plain-file", "x");
  // A database reached through a link counts by its target's time.
  const fs::path target = st.db("target-holder", 50, seconds(5));
  const bool links = kestrum::test::links_can_be_made(st.root);
  if (links) {
    fs::create_directories(st.root / "linked");
    fs::create_symlink(target, st.root / "linked" / "state.vscdb");
  }

  const std::vector<StateDb> dbs = find_state_dbs(st.root, st.clock);
  EXPECT_EQ(names(dbs), links ? (std::vector<std::string>{"edge", "linked", "now", "target-holder"})
                              : (std::vector<std::string>{"edge", "now", "target-holder"}));
  for (const StateDb& d : dbs) {
    EXPECT_EQ(d.folder, st.root / d.folder_name);
    if (d.folder_name == "edge") {
      EXPECT_EQ(d.db_size, 20u);
    }
  }
  EXPECT_TRUE(find_state_dbs(st.root / "missing", st.clock).empty());
}

TEST(WindsurfProbe, StatesFollowTheDatabaseSize) {
  Storage st;
  st.workspace_json("ws", R"({"folder":"file:///home/ana/my%20app"})");
  WindsurfProbe probe(windsurf_root(platform::system_environment()), st.clock);
  ASSERT_TRUE(probe.is_available());

  struct Step {
    std::size_t size;
    SampleState state;
    bool active;
  };
  const Step steps[] = {{1000, SampleState::Working, false},
                        {1500, SampleState::Working, true},
                        {1500, SampleState::Running, false},
                        {1200, SampleState::Running, false},
                        {1300, SampleState::Working, true}};  // measured against the smaller size
  for (const Step& step : steps) {
    st.db("ws", step.size);
    const std::vector<AiSample> samples = probe.scan();
    ASSERT_EQ(samples.size(), 1u);
    const AiSample& s = samples[0];
    EXPECT_EQ(s.state, step.state) << step.size;
    EXPECT_EQ(s.active, step.active) << step.size;
    EXPECT_EQ(s.tool, "windsurf");
    EXPECT_EQ(s.external_id, "ws");
    EXPECT_EQ(s.project_path, "/home/ana/my app");
    EXPECT_EQ(s.source, "probe");
    EXPECT_FALSE(s.model || s.title || s.chat_project_id || s.elapsed_sec);
    EXPECT_EQ(s.tokens, 0u);
  }
}

TEST(WindsurfProbe, AWorkspaceThatDropsOutIsNewWhenItReturns) {
  Storage st;
  WindsurfProbe probe(st.root, st.clock);
  st.db("a", 10);
  st.db("b", 10);
  EXPECT_EQ(probe.scan().size(), 2u);
  st.db("b", 10, std::chrono::seconds(400));  // b falls out of the window
  auto second = by_id(probe.scan());
  EXPECT_EQ(second.size(), 1u);
  EXPECT_EQ(second["a"].state, SampleState::Running);
  st.db("b", 10);
  auto third = by_id(probe.scan());
  EXPECT_EQ(third["a"].state, SampleState::Running);
  EXPECT_EQ(third["b"].state, SampleState::Working);  // a first sighting again
  EXPECT_FALSE(third["b"].active);

  // A scan with no recent database forgets everything.
  st.db("a", 10, std::chrono::seconds(400));
  st.db("b", 10, std::chrono::seconds(400));
  EXPECT_TRUE(probe.scan().empty());
  st.db("a", 10);
  EXPECT_EQ(probe.scan().at(0).state, SampleState::Working);
}

TEST(WindsurfProbe, ProjectFolderFromWorkspaceJson) {
  Storage st;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"folder":"file:///home/ana/app"})", "/home/ana/app"},
      {R"({"folder":"vscode-remote://ssh-remote%2Bbox/srv/app"})", "vscode-remote://ssh-remote+box/srv/app"},
      {R"({"workspace":"file:///home/ana/x.code-workspace"})", std::nullopt},
      {R"({"folder":7})", std::nullopt},
      {"not json", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  WindsurfProbe probe(st.root, st.clock);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "ws" + std::to_string(i);
    st.db(id, 10);
    st.workspace_json(id, cases[i].first);
  }
  st.db("no-json", 10);
  auto samples = by_id(probe.scan());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(samples["ws" + std::to_string(i)].project_path, cases[i].second) << cases[i].first;
  }
  EXPECT_EQ(samples["no-json"].project_path, std::nullopt);
}

TEST(WindsurfProbe, UnreadableDatabasesAreStillActivityAndStayUntouched) {
  Storage st;
  // Not a database at all, and a real one held under an exclusive lock by the editor.
  const fs::path garbage = st.db("corrupt", 64);
  const fs::path real = st.root / "locked" / "state.vscdb";
  fs::create_directories(real.parent_path());
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(core::path_to_utf8_lossy(real).c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
                                 "BEGIN EXCLUSIVE; INSERT INTO ItemTable VALUES ('k', 'v');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const platform::FileTime garbage_time = test::last_write_of(garbage);
  const platform::FileTime real_time = test::last_write_of(real);

  WindsurfProbe probe(st.root, st.clock);
  test::set_file_time(st.clock, real_time);
  auto samples = by_id(probe.scan());
  EXPECT_EQ(samples.size(), 2u);
  EXPECT_TRUE(samples.contains("corrupt"));
  EXPECT_TRUE(samples.contains("locked"));
  EXPECT_EQ(test::last_write_of(garbage), garbage_time);
  EXPECT_EQ(test::last_write_of(real), real_time);
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST(WindsurfProbe, WithoutARootNothingIsAvailable) {
  WindsurfProbe probe(std::nullopt);
  EXPECT_FALSE(probe.is_available());
  EXPECT_TRUE(probe.scan().empty());
  kestrum::test::TempHome home;
  EXPECT_FALSE(WindsurfProbe(windsurf_root(platform::system_environment())).is_available());
}

}  // namespace
}  // namespace kestrum::probes
