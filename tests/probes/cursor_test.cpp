// The cursor probe over real SQLite databases and JSON Lines transcripts laid out as the editor
// keeps them on Linux: ~/.config/Cursor/User/{globalStorage,workspaceStorage} and
// ~/.cursor/projects.
#include "probes/cursor.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <bit>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "support/probe_fakes.h"
#include "state_db_file.h"
#include "probes/probe_db.h"
#include "probes/registry.h"
#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;
using test::FakeClock;

// One conversation entry of a composer document.
struct Entry {
  int type = 1;
  std::string text;
};

json composer_doc(std::optional<std::uint64_t> updated, std::optional<std::string> status, const std::vector<Entry>& entries,
                  const std::string& id) {
  json doc = {{"composerId", id}};
  if (updated) doc["lastUpdatedAt"] = *updated;
  if (status) doc["status"] = *status;
  json headers = json::array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    headers.push_back({{"bubbleId", "b" + std::to_string(i)}, {"type", entries[i].type}});
  }
  doc["fullConversationHeadersOnly"] = headers;
  return doc;
}

std::vector<Entry> entries(std::size_t n, int last_type = 2) {
  std::vector<Entry> out(n, Entry{1, "nothing to see"});
  if (n > 0) out.back().type = last_type;
  return out;
}

core::ProjectTerms project(std::string id, std::string name) {
  core::ProjectTerms p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

// The editor's folders in a temporary home, and a clock a few seconds ahead of the files.
struct Cursor {
  kestrum::test::TempHome home;
  FakeClock clock;
  fs::path user, global_path, storage, projects_root;
  ChatProjects projects;
  std::uint64_t now_ms = 0;
  std::unique_ptr<StateDbFile> global;

  Cursor() {
    const platform::Environment& env = platform::system_environment();
    user = cursor_user_dir(env).value();
    global_path = user / "globalStorage" / "state.vscdb";
    storage = user / "workspaceStorage";
    projects_root = env.profile_dir().value() / ".cursor" / "projects";
    const platform::WallTime real = platform::system_clock().wall_now();
    clock.set_wall(platform::WallTime{real.sec + 5, 999999});  // only whole milliseconds count
    now_ms = static_cast<std::uint64_t>(real.sec + 5) * 1000;
  }

  CursorProbe probe() {
    return CursorProbe(storage, global_path, projects_root, projects, projects, clock, platform::system_environment());
  }

  StateDbFile& db(bool wal = false) {
    if (!global) global = std::make_unique<StateDbFile>(global_path, wal);
    return *global;
  }
  // The global composer list: (id, update time) pairs; 0 leaves the time out.
  void headers(const std::vector<std::pair<std::string, std::uint64_t>>& list) {
    json all = json::array();
    for (const auto& [id, t] : list) {
      json h = {{"composerId", id}};
      if (t != 0) h["lastUpdatedAt"] = t;
      all.push_back(h);
    }
    db().item("composer.composerHeaders", {{"allComposers", all}});
  }
  void composer(const std::string& id, std::optional<std::uint64_t> updated, std::optional<std::string> status,
                const std::vector<Entry>& list) {
    db().exec("SAVEPOINT composer");
    db().kv("composerData:" + id, composer_doc(updated, status, list, id).dump());
    for (std::size_t i = 0; i < list.size(); ++i) {
      db().kv("bubbleId:" + id + ":b" + std::to_string(i), json{{"text", list[i].text}, {"type", list[i].type}}.dump());
    }
    db().exec("RELEASE composer");
  }
  void set_projects() {
    set_chat_projects(projects, std::vector<core::ProjectTerms>{project("a", "alphaproj"), project("b", "betaproj")});
  }
};

std::map<std::string, AiSample> by_id(const std::vector<AiSample>& samples) {
  std::map<std::string, AiSample> out;
  for (const AiSample& s : samples) out[s.external_id] = s;
  return out;
}

std::vector<std::string> ids(const std::vector<AiSample>& samples) {
  std::vector<std::string> out;
  for (const AiSample& s : samples) out.push_back(s.external_id);
  std::sort(out.begin(), out.end());
  return out;
}

// ---- the composer list ------------------------------------------------------------------------

TEST(CursorHeaders, ParseComposerHeaders) {
  kestrum::test::TempHome home;
  const fs::path storage = home.path() / "workspaceStorage";
  home.write("workspaceStorage/abc/workspace.json", R"({"folder":"file:///home/ana/from-id"})");
  home.write("escape/workspace.json", R"({"folder":"file:///home/ana/escaped"})");
  home.write("workspaceStorage/./workspace.json", R"({"folder":"file:///home/ana/storage-itself"})");

  struct Case {
    json entry;
    std::optional<std::uint64_t> updated;  // nullopt: the entry gives no header
    std::optional<std::string> workspace;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {{{"composerId", "x"}, {"lastUpdatedAt", 5}}, 5, std::nullopt},
      {{{"composerId", "x"}, {"lastUpdatedAt", -3}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"lastUpdatedAt", 1.9}}, 1, std::nullopt},
      {{{"composerId", "x"}, {"lastUpdatedAt", -1.5}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"lastUpdatedAt", 1e30}}, max, std::nullopt},
      {{{"composerId", "x"}, {"lastUpdatedAt", "123"}}, 0, std::nullopt},
      {{{"composerId", 7}}, std::nullopt, std::nullopt},
      {{{"id", "x"}}, std::nullopt, std::nullopt},
      {"x", std::nullopt, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"uri", {{"fsPath", "/p/fs"}, {"external", "file:///p/ext"}}}}}},
       0, "/p/fs"},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"uri", {{"fsPath", 1}, {"external", "file:///p/a%20b"}}}}}},
       0, "/p/a b"},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"uri", "file:///p"}, {"id", "abc"}}}}, 0, "/home/ana/from-id"},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", "abc"}}}}, 0, "/home/ana/from-id"},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", "missing"}}}}, 0, std::nullopt},
      // Ids that would make the joined path leave the storage folder are never used as paths.
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", "../escape"}}}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", ".."}}}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", "."}}}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", ""}}}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", (home.path() / "escape").string()}}}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", "abc/../abc"}}}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", "..\\escape"}}}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", std::string("abc\0x", 5)}}}}, 0, std::nullopt},
      {{{"composerId", "x"}, {"workspaceIdentifier", {{"id", 5}}}}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto headers = parse_composer_headers(json::array({c.entry}), storage);
    if (!c.updated) {
      EXPECT_TRUE(headers.empty()) << c.entry.dump();
      continue;
    }
    ASSERT_EQ(headers.size(), 1u) << c.entry.dump();
    EXPECT_EQ(headers[0].composer_id, "x");
    EXPECT_EQ(headers[0].last_updated_at, *c.updated) << c.entry.dump();
    EXPECT_EQ(headers[0].workspace_path, c.workspace) << c.entry.dump();
  }
  // The id rule needs the storage folder.
  EXPECT_EQ(parse_composer_headers(json::array({{{"composerId", "x"}, {"workspaceIdentifier", {{"id", "abc"}}}}}),
                                   std::nullopt)[0]
                .workspace_path,
            std::nullopt);

  // The list: {"allComposers": [...]} or the array itself, in order.
  const json list = json::array({{{"composerId", "1"}}, {{"composerId", "2"}}});
  EXPECT_EQ(parse_composer_headers({{"allComposers", list}}, std::nullopt).size(), 2u);
  EXPECT_EQ(parse_composer_headers(list, std::nullopt)[1].composer_id, "2");
  EXPECT_TRUE(parse_composer_headers({{"allComposers", {{"composerId", "1"}}}}, std::nullopt).empty());
  EXPECT_TRUE(parse_composer_headers(json("text"), std::nullopt).empty());
}

TEST(CursorHeaders, PlainFolderNames) {
  for (const char* ok : {"abc", "0123456789abcdef", "a.b", "...", " x"}) EXPECT_TRUE(plain_folder_name(ok)) << ok;
#ifdef _WIN32
  EXPECT_FALSE(plain_folder_name("C:x"));  // a path on drive C: there
#else
  EXPECT_TRUE(plain_folder_name("C:x"));
#endif
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("/abs"), std::string_view("a\\b"),
                               std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(plain_folder_name(bad));
  }
}

TEST(CursorHeaders, ItemTableValues) {
  Cursor c;
  StateDbFile& db = c.db();
  db.item("composer.composerHeaders", {{"allComposers", json::array()}});
  db.put("ItemTable", "padded", "  [1, 2]  \n");
  db.put("ItemTable", "trailing", "[1] x");
  db.exec("INSERT INTO ItemTable VALUES ('number', 42)");
  db.exec("INSERT INTO ItemTable VALUES ('blob', CAST('{\"a\":1}' AS BLOB))");
  db.exec("INSERT INTO ItemTable VALUES ('bad-utf8', CAST(X'22ff22' AS BLOB))");
  auto ro = open_readonly_db(c.global_path);
  ASSERT_TRUE(ro.ok());
  EXPECT_EQ(item_table_value(ro->get(), "padded"), json::parse("[1,2]"));
  EXPECT_EQ(item_table_value(ro->get(), "blob"), json::parse(R"({"a":1})"));
  EXPECT_FALSE(item_table_value(ro->get(), "trailing"));
  EXPECT_FALSE(item_table_value(ro->get(), "number"));
  EXPECT_FALSE(item_table_value(ro->get(), "bad-utf8"));
  EXPECT_FALSE(item_table_value(ro->get(), "missing"));
  EXPECT_FALSE(item_table_value(ro->get(), "x' OR '1'='1"));
}

// ---- when the composer half runs --------------------------------------------------------------

TEST(CursorComposers, OnlyWhenADatabaseWasWrittenLately) {
  Cursor c;
  c.headers({{"c1", c.now_ms - 1000}});
  c.composer("c1", std::nullopt, "completed", entries(2));
  c.global->close();
  CursorProbe probe = c.probe();
  ASSERT_TRUE(probe.is_available());
  EXPECT_EQ(probe.scan().at(0).state, SampleState::Working);
  EXPECT_EQ(probe.scan().at(0).state, SampleState::WaitingUser);

  // Quiet for ten minutes: nothing is reported and the composer is forgotten.
  fs::last_write_time(c.global_path, fs::file_time_type::clock::now() - seconds(600));
  EXPECT_FALSE(db_recently_modified(c.global_path, c.clock));
  EXPECT_TRUE(probe.scan().empty());

  // A write-ahead log written lately counts for its database.
  c.home.write(c.global_path.string() + "-wal", "");
  EXPECT_EQ(probe.scan().at(0).state, SampleState::Working);  // a first sighting again
  fs::remove(c.global_path.string() + "-wal");

  // A last-write time in the future counts as recent.
  fs::last_write_time(c.global_path, fs::file_time_type::clock::now() + seconds(3600));
  EXPECT_TRUE(db_recently_modified(c.global_path, c.clock));
  EXPECT_EQ(probe.scan().size(), 1u);
  EXPECT_FALSE(db_recently_modified(c.home.path() / "missing", c.clock));
}

TEST(CursorComposers, ReadsAWriteAheadLogDatabaseWhileTheEditorHoldsIt) {
  Cursor c;
  StateDbFile& db = c.db(/*wal=*/true);
  db.exec("PRAGMA wal_autocheckpoint=0");
  c.headers({{"c1", c.now_ms - 1000}});
  c.composer("c1", std::nullopt, "generating", entries(3));
  // The editor keeps its connection open: the rows live in state.vscdb-wal only.
  fs::last_write_time(c.global_path, fs::file_time_type::clock::now() - seconds(600));
  const fs::path wal = c.global_path.string() + "-wal";
  ASSERT_TRUE(fs::exists(wal));
  const FileTime wal_time = test::last_write_of(wal);
  const FileTime db_time = test::last_write_of(c.global_path);

  CursorProbe probe = c.probe();
  (void)probe.scan();
  const auto second = probe.scan();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].state, SampleState::Working);  // "generating"
  EXPECT_TRUE(second[0].active);
  EXPECT_EQ(test::last_write_of(wal), wal_time);
  EXPECT_EQ(test::last_write_of(c.global_path), db_time);
}

TEST(CursorComposers, AWriteAheadLogDatabaseTheEditorClosedIsLeftAlone) {
  Cursor c;
  c.db(/*wal=*/true);
  c.headers({{"c1", c.now_ms - 1000}});
  c.composer("c1", std::nullopt, "completed", entries(1));
  c.global->close();  // the last connection: SQLite folds the log in and removes both files
  const fs::path wal = c.global_path.string() + "-wal";
  const fs::path shm = c.global_path.string() + "-shm";
  ASSERT_FALSE(fs::exists(wal));
  ASSERT_FALSE(fs::exists(shm));

  // Opening it now, even read-only, would create both files in the editor's folder.
  CursorProbe probe = c.probe();
  EXPECT_TRUE(probe.scan().empty());
  EXPECT_FALSE(fs::exists(wal));
  EXPECT_FALSE(fs::exists(shm));

  StateDbFile editor(c.global_path, /*wal=*/true);  // the editor is back
  ASSERT_TRUE(fs::exists(shm));
  EXPECT_EQ(probe.scan().size(), 1u);
}

TEST(CursorComposers, WindowBounds) {
  Cursor c;
  const std::uint64_t cutoff = c.now_ms - COMPOSER_WINDOW_MS;
  c.headers({{"edge", cutoff}, {"old", cutoff - 1}, {"doc-only", 0}, {"doc-old", 0}});
  c.composer("doc-only", c.now_ms - 1000, std::nullopt, entries(1));
  c.composer("doc-old", cutoff - 1, std::nullopt, entries(1));
  CursorProbe probe = c.probe();
  EXPECT_EQ(ids(probe.scan()), (std::vector<std::string>{"doc-only", "edge"}));
}

TEST(CursorComposers, ListsWithoutUsableTimesFallBackToWorkspaces) {
  Cursor c;
  StateDbFile ws(c.storage / "ws1" / "state.vscdb");
  c.home.write(c.storage / "ws1" / "workspace.json", R"({"folder":"file:///home/ana/app"})");
  c.headers({{"c1", 0}, {"c2", 0}});
  c.composer("c1", std::nullopt, "completed", entries(1));
  CursorProbe probe = c.probe();
  const auto samples = probe.scan();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].tool, "cursor");
  EXPECT_EQ(samples[0].external_id, "ws1");
  EXPECT_EQ(samples[0].project_path, "/home/ana/app");

  // Update times that are all too old: an empty result and no fallback.
  c.headers({{"c1", c.now_ms - 400000}});
  EXPECT_TRUE(probe.scan().empty());
}

TEST(CursorComposers, StatusesAreAskedFor400ComposersAtATime) {
  Cursor c;
  std::vector<std::pair<std::string, std::uint64_t>> list;
  c.db().exec("BEGIN");
  for (int i = 0; i < 450; ++i) {
    const std::string id = "c" + std::to_string(i);
    list.emplace_back(id, c.now_ms - 1000);
    c.composer(id, std::nullopt, "completed", entries(1));
  }
  c.db().exec("COMMIT");
  c.headers(list);
  CursorProbe probe = c.probe();
  EXPECT_EQ(probe.scan().size(), 450u);
  EXPECT_EQ(probe.last_composer_read().status_batches, (std::vector<std::size_t>{400, 50}));
  EXPECT_EQ(probe.last_composer_read().status_rows, 450u);
  EXPECT_EQ(probe.last_composer_read().full_scan_steps, 0u);
}

// ---- states ---------------------------------------------------------------------------------

TEST(CursorComposers, StatesFollowTheComposersDocument) {
  Cursor c;
  c.headers({{"c1", c.now_ms - 10000}});
  CursorProbe probe = c.probe();

  struct Step {
    const char* what;
    std::optional<std::string> status;
    std::vector<Entry> list;
    std::uint64_t doc_age_ms;
    SampleState state;
    bool active;
  };
  const Step steps[] = {
      {"first sighting", "completed", entries(4, 2), 20000, SampleState::Working, false},
      {"assistant spoke last", "completed", entries(4, 2), 20000, SampleState::WaitingUser, false},
      {"aborted", "aborted", entries(4, 2), 20000, SampleState::Running, false},
      {"user spoke last", "completed", entries(4, 1), 20000, SampleState::Running, false},
      {"generating", "generating", entries(4, 1), 20000, SampleState::Working, true},
      {"applying", "applying", entries(4, 1), 20000, SampleState::Working, true},
      {"capitalised word", "Generating", entries(4, 2), 20000, SampleState::WaitingUser, false},
      {"no status", std::nullopt, entries(4, 2), 20000, SampleState::WaitingUser, false},
      {"document updated", "completed", entries(4, 2), 5000, SampleState::Working, true},
      {"quiet again", "completed", entries(4, 2), 5000, SampleState::WaitingUser, false},
      {"one more entry", "completed", entries(5, 2), 5000, SampleState::Working, true},
      {"update time back", "completed", entries(5, 2), 8000, SampleState::WaitingUser, false},
  };
  for (const Step& step : steps) {
    c.composer("c1", c.now_ms - step.doc_age_ms, step.status, step.list);
    const auto samples = probe.scan();
    ASSERT_EQ(samples.size(), 1u) << step.what;
    EXPECT_EQ(samples[0].state, step.state) << step.what;
    EXPECT_EQ(samples[0].active, step.active) << step.what;
    EXPECT_EQ(samples[0].tool, "cursor");
    EXPECT_EQ(samples[0].source, "probe");
    EXPECT_FALSE(samples[0].model || samples[0].title || samples[0].elapsed_sec);
  }
}

TEST(CursorComposers, ComposersOutsideTheWindowAreForgotten) {
  Cursor c;
  c.headers({{"c1", c.now_ms - 1000}});
  c.composer("c1", std::nullopt, "completed", entries(1));
  CursorProbe probe = c.probe();
  (void)probe.scan();
  EXPECT_EQ(probe.scan().at(0).state, SampleState::WaitingUser);
  c.headers({{"c1", c.now_ms - 400000}, {"other", c.now_ms - 1000}});
  EXPECT_EQ(ids(probe.scan()), (std::vector<std::string>{"other"}));
  c.headers({{"c1", c.now_ms - 1000}});
  EXPECT_EQ(probe.scan().at(0).state, SampleState::Working);  // new again
}

// ---- conversation texts -------------------------------------------------------------------------

TEST(CursorComposers, TheNewest200EntriesVoteOnce) {
  Cursor c;
  c.set_projects();
  std::vector<Entry> done = entries(1000);
  done[799].text = "see betaproj";  // just outside the newest 200
  done[800].text = "see alphaproj";
  std::vector<Entry> writing = entries(1000);
  writing[798].text = "see betaproj";
  writing[799].text = "see alphaproj";
  writing[999].text = "see betaproj";  // still being written
  c.headers({{"done", c.now_ms - 1000}, {"writing", c.now_ms - 1000}});
  c.composer("done", std::nullopt, "completed", done);
  c.composer("writing", std::nullopt, "applying", writing);
  c.db().kv("bubbleId:done:b900", "{not json");  // gives no text and no vote, and stops nothing

  CursorProbe probe = c.probe();
  auto first = by_id(probe.scan());
  EXPECT_EQ(first["done"].chat_project_id, "a");
  EXPECT_EQ(first["writing"].chat_project_id, "a");
  EXPECT_EQ(probe.last_composer_read().bubble_rows, 400u);  // 800..999 and 799..998
  EXPECT_EQ(probe.last_composer_read().full_scan_steps, 0u);

  // Nothing new: nothing read. Then the last entry is finished and read alone.
  EXPECT_EQ(by_id(probe.scan())["done"].chat_project_id, "a");
  EXPECT_EQ(probe.last_composer_read().bubble_statements, 0u);
  c.composer("writing", std::nullopt, "completed", writing);
  auto third = by_id(probe.scan());
  EXPECT_EQ(probe.last_composer_read().bubble_rows, 1u);
  EXPECT_EQ(third["writing"].chat_project_id, std::nullopt);  // a: 1, b: 1

  // Fewer entries than were read: the votes start again from the newest entries.
  std::vector<Entry> rewritten = entries(10);
  rewritten[3].text = "now betaproj";
  c.composer("done", std::nullopt, "completed", rewritten);
  EXPECT_EQ(by_id(probe.scan())["done"].chat_project_id, "b");
}

TEST(CursorComposers, ChatMatchingOffDiscardsVotes) {
  Cursor c;
  std::vector<Entry> list = entries(3);
  list[0].text = "alphaproj";
  c.headers({{"c1", c.now_ms - 1000}});
  c.composer("c1", std::nullopt, "completed", list);
  CursorProbe probe = c.probe();
  EXPECT_EQ(probe.scan().at(0).chat_project_id, std::nullopt);
  EXPECT_EQ(probe.last_composer_read().bubble_statements, 0u);

  c.set_projects();
  EXPECT_EQ(probe.scan().at(0).chat_project_id, "a");
  set_chat_projects(c.projects, std::nullopt);
  EXPECT_EQ(probe.scan().at(0).chat_project_id, std::nullopt);
  // Back on: what was read before is not read again, so the votes start empty.
  c.set_projects();
  EXPECT_EQ(probe.scan().at(0).chat_project_id, std::nullopt);
  list.push_back(Entry{2, "betaproj"});
  c.composer("c1", std::nullopt, "completed", list);
  EXPECT_EQ(probe.scan().at(0).chat_project_id, "b");
}

// ---- other sources and bad databases ----------------------------------------------------------

TEST(CursorComposers, WorkspaceListsWithoutAGlobalDatabase) {
  Cursor c;
  c.home.write(c.storage / "ws1" / "workspace.json", R"({"folder":"file:///home/ana/app"})");
  auto write_list = [&](std::uint64_t t) {
    StateDbFile ws(c.storage / "ws1" / "state.vscdb");
    ws.item("composer.composerData",
            {{"allComposers",
              {{{"composerId", "w1"}, {"lastUpdatedAt", t}},
               {{"composerId", "w2"}, {"lastUpdatedAt", t}, {"workspaceIdentifier", {{"uri", {{"fsPath", "/other"}}}}}}}}});
  };
  write_list(c.now_ms - 5000);
  CursorProbe probe = c.probe();
  auto first = by_id(probe.scan());
  EXPECT_EQ(first["w1"].project_path, "/home/ana/app");
  EXPECT_EQ(first["w2"].project_path, "/other");
  EXPECT_EQ(first["w1"].state, SampleState::Working);
  EXPECT_EQ(by_id(probe.scan())["w1"].state, SampleState::Running);  // no document to tell more
  write_list(c.now_ms - 1000);
  EXPECT_TRUE(by_id(probe.scan())["w1"].active);
}

TEST(CursorComposers, UnreadableGlobalDatabasesLeaveOutWhatTheyHold) {
  struct Case {
    const char* what;
    std::function<void(Cursor&)> make;
    std::vector<std::string> ids;
  };
  auto with_composers = [](Cursor& c) {
    c.headers({{"c1", c.now_ms - 1000}});
    c.composer("c1", std::nullopt, "completed", entries(1));
  };
  const Case cases[] = {
      {"corrupt", [](Cursor& c) { c.home.write(c.global_path, std::string(8192, 'z')); }, {"ws"}},
      {"empty file", [](Cursor& c) { c.home.write(c.global_path, ""); }, {"ws"}},
      {"other schema",
       [](Cursor& c) {
         sqlite3* db = nullptr;
         fs::create_directories(c.global_path.parent_path());
         sqlite3_open(core::path_to_utf8_lossy(c.global_path).c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t (a)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       {"ws"}},
      {"list is not json", [](Cursor& c) { c.db().put("ItemTable", "composer.composerHeaders", "{not json"); }, {"ws"}},
      {"readable", with_composers, {"c1"}},
  };
  for (const Case& k : cases) {
    Cursor c;
    StateDbFile ws(c.storage / "ws" / "state.vscdb");
    k.make(c);
    CursorProbe probe = c.probe();
    EXPECT_EQ(ids(probe.scan()), k.ids) << k.what;
  }

  // Locked by the editor beyond the busy timeout: the list cannot be read this scan.
  Cursor c;
  StateDbFile ws(c.storage / "ws" / "state.vscdb");
  with_composers(c);
  CursorProbe probe = c.probe();
  c.global->exec("BEGIN EXCLUSIVE");
  c.global->exec("UPDATE ItemTable SET value = value");
  EXPECT_EQ(ids(probe.scan()), (std::vector<std::string>{"ws"}));
  c.global->exec("ROLLBACK");
  EXPECT_EQ(ids(probe.scan()), (std::vector<std::string>{"c1"}));
}

TEST(CursorComposers, DocumentsThatAreNotJsonEndTheirStatusBatch) {
  Cursor c;
  // Rows come back in key order: "a" breaks the batch before "b" is returned.
  c.headers({{"a", c.now_ms - 1000}, {"b", 0}});
  c.db().kv("composerData:a", "{broken");
  c.composer("b", c.now_ms - 1000, "completed", entries(1));
  CursorProbe probe = c.probe();
  EXPECT_EQ(ids(probe.scan()), (std::vector<std::string>{"a"}));
  c.db().kv("composerData:a", composer_doc(std::nullopt, "completed", entries(1), "a").dump());
  EXPECT_EQ(ids(probe.scan()), (std::vector<std::string>{"a", "b"}));
}

TEST(CursorComposers, AKeyValueTableWithoutAKeyIndexIsNeverQueried) {
  Cursor c;
  c.global = std::make_unique<StateDbFile>(c.global_path, false, /*indexed=*/false);
  c.headers({{"c1", c.now_ms - 1000}});
  c.composer("c1", std::nullopt, "generating", entries(2));
  CursorProbe probe = c.probe();
  EXPECT_EQ(probe.scan().size(), 1u);
  EXPECT_TRUE(probe.last_composer_read().status_batches.empty());
  EXPECT_EQ(probe.scan().at(0).state, SampleState::Running);  // the document was not read
}

TEST(CursorComposers, QueriesLookRowsUpThroughTheKeyIndex) {
  Cursor c;
  c.headers({{"c1", c.now_ms - 1000}});
  c.composer("c1", std::nullopt, "completed", entries(5));
  // A table much larger than the longest list of ids, with statistics as a busy editor's has.
  c.db().exec("BEGIN");
  for (int i = 0; i < 5000; ++i) c.db().kv("bubbleId:other:" + std::to_string(i), "{}");
  c.db().exec("COMMIT");
  c.db().exec("ANALYZE");
  auto ro = open_readonly_db(c.global_path);
  ASSERT_TRUE(ro.ok());
  for (const std::string& sql : {composer_status_sql(1), composer_status_sql(400), std::string(composer_bubble_sql())}) {
    auto stmt = prepare_probe_statement(ro->get(), "EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(stmt.ok()) << sql;
    std::string plan;
    while (sqlite3_step(stmt->get()) == SQLITE_ROW) plan += std::string(column_text(stmt->get(), 3).value_or("")) + "\n";
    EXPECT_EQ(plan.find("SCAN cursorDiskKV"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN c\n"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN b\n"), std::string::npos) << plan;
    EXPECT_NE(plan.find("USING INDEX sqlite_autoindex_cursorDiskKV_1 (key=?)"), std::string::npos) << plan;
  }
}

// The status statement reads each composer document once. It must give exactly what the plain form
// below gives (one JSON function per value, each on the document), row by row and value by value,
// on documents of every shape, stored as text or as blobs, including a batch that fails part way.
constexpr std::string_view kReferenceStatusSqlHead =
    "SELECT key, json_extract(CAST(value AS TEXT), '$.lastUpdatedAt'), json_extract(CAST(value AS TEXT), "
    "'$.status'), json_array_length(CAST(value AS TEXT), '$.fullConversationHeadersOnly'), "
    "json_extract(CAST(value AS TEXT), '$.fullConversationHeadersOnly[#-1].type') FROM cursorDiskKV WHERE key IN (";

std::string random_json_value(std::mt19937& rng, int depth = 0) {
  static const char* const kScalars[] = {
      "null",   "true",         "false",    "0",         "-0",        "7",           "-3",
      "2",      "1",            "1.5",      "-2.75",     "1e3",       "1.7E12",      "-0.0",
      "1e400",  "-1e400",       "1700000000000",         "1700000000000.999",      "9223372036854775807",
      "9223372036854775808",    "-9223372036854775809",  "18446744073709551616",   "\"\"",
      "\"completed\"",        "\"generating\"",      "\"aborted\"",          "\"Applying\"",
      "\"12\"",               "\"+12\"",             "\"-\"",                "\"1.5e2\"",
      "\"caf\\u00e9\"",     "\"tab\\there\"",    "\"q\\\"uote\"",     "\"\\ud83d\\ude00\""};
  std::uniform_int_distribution<int> pick(0, 9);
  const int kind = depth >= 2 ? 0 : pick(rng);
  if (kind <= 6) {
    return kScalars[std::uniform_int_distribution<std::size_t>(0, std::size(kScalars) - 1)(rng)];
  }
  if (kind == 7) return "[" + random_json_value(rng, depth + 1) + "]";
  return "{\"type\":" + random_json_value(rng, depth + 1) + "}";
}

// A composer document with each member present or not, of any type; now and then not an object.
std::string random_composer_doc(std::mt19937& rng) {
  std::uniform_int_distribution<int> coin(0, 3);
  if (std::uniform_int_distribution<int>(0, 19)(rng) == 0) return random_json_value(rng);
  std::vector<std::string> members;
  if (coin(rng) != 0) members.push_back("\"lastUpdatedAt\":" + random_json_value(rng));
  if (coin(rng) != 0) members.push_back("\"status\":" + random_json_value(rng));
  if (coin(rng) != 0) {
    std::string headers;
    switch (coin(rng)) {
      case 0:
        headers = random_json_value(rng);
        break;
      default: {
        const int n = std::uniform_int_distribution<int>(0, 6)(rng);
        headers = "[";
        for (int i = 0; i < n; ++i) {
          if (i > 0) headers += ",";
          if (coin(rng) == 0) {
            headers += random_json_value(rng);
          } else {
            headers += "{\"bubbleId\":\"b" + std::to_string(i) + "\"";
            if (coin(rng) != 0) headers += ",\"type\":" + random_json_value(rng);
            headers += "}";
          }
        }
        headers += "]";
      }
    }
    members.push_back("\"fullConversationHeadersOnly\":" + headers);
  }
  if (coin(rng) == 0) members.push_back("\"status\":\"second\"");  // a repeated key
  std::shuffle(members.begin(), members.end(), rng);
  std::string doc = coin(rng) == 0 ? " { " : "{";
  for (std::size_t i = 0; i < members.size(); ++i) doc += (i > 0 ? "," : "") + members[i];
  return doc + "}";
}

// Every row of a statement as text: each value's type and exact contents; then how it ended.
std::vector<std::string> status_rows(sqlite3* db, const std::string& sql, const std::vector<std::string>& keys) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_TRANSIENT);
  }
  std::vector<std::string> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string row;
    for (int col = 0; col < 5; ++col) {
      switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: row += "i:" + std::to_string(sqlite3_column_int64(stmt, col)); break;
        case SQLITE_FLOAT: {
          const double v = sqlite3_column_double(stmt, col);
          row += "f:" + std::to_string(std::bit_cast<std::uint64_t>(v));
          break;
        }
        case SQLITE_TEXT:
          row += "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
          break;
        case SQLITE_BLOB:
          row += "b:" + std::string(static_cast<const char*>(sqlite3_column_blob(stmt, col)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
          break;
        default: row += "n"; break;
      }
      row += "|";
    }
    rows.push_back(std::move(row));
  }
  rows.push_back("end:" + std::to_string(rc));
  sqlite3_finalize(stmt);
  return rows;
}

TEST(CursorComposers, StatusStatementGivesWhatThePlainFormGives) {
  kestrum::test::TempHome home;
  StateDbFile db(home.path() / "state.vscdb");
  std::mt19937 rng(20261217);
  constexpr int kDocs = 600;
  std::vector<std::string> keys;
  db.exec("BEGIN");
  for (int i = 0; i < kDocs; ++i) {
    const std::string key = "composerData:c" + std::to_string(i);
    keys.push_back(key);
    const std::string doc = random_composer_doc(rng);
    sqlite3_stmt* put = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.raw(), "INSERT INTO cursorDiskKV (key, value) VALUES (?1, ?2)", -1, &put, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    switch (i % 10) {
      case 0: sqlite3_bind_blob(put, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_TRANSIENT); break;
      case 1: sqlite3_bind_null(put, 2); break;
      case 2: sqlite3_bind_int64(put, 2, 42); break;
      default: sqlite3_bind_text(put, 2, doc.data(), static_cast<int>(doc.size()), SQLITE_TRANSIENT); break;
    }
    EXPECT_EQ(sqlite3_step(put), SQLITE_DONE);
    sqlite3_finalize(put);
  }
  // Documents SQLite cannot read: a batch that meets one ends there.
  db.kv("composerData:broken", R"({"lastUpdatedAt":1,"status":)");
  db.kv("composerData:zz-after", R"({"lastUpdatedAt":2,"status":"completed"})");
  db.exec("COMMIT");

  auto ro = open_readonly_db(home.path() / "state.vscdb");
  ASSERT_TRUE(ro.ok());
  std::shuffle(keys.begin(), keys.end(), rng);
  const auto compare = [&ro](const std::vector<std::string>& batch) {
    std::string reference(kReferenceStatusSqlHead);
    for (std::size_t i = 0; i < batch.size(); ++i) reference += i == 0 ? "?" : ",?";
    reference += ")";
    const std::vector<std::string> expected = status_rows(ro->get(), reference, batch);
    EXPECT_EQ(status_rows(ro->get(), composer_status_sql(batch.size()), batch), expected);
    return expected;
  };
  std::size_t rows = 0;
  for (std::size_t begin = 0; begin < keys.size(); begin += COMPOSER_ID_BATCH) {
    std::vector<std::string> batch(keys.begin() + static_cast<std::ptrdiff_t>(begin),
                                   keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), begin + COMPOSER_ID_BATCH)));
    batch.push_back("composerData:missing");
    const std::vector<std::string> got = compare(batch);
    EXPECT_EQ(got.back(), "end:" + std::to_string(SQLITE_DONE));
    rows += got.size() - 1;
  }
  EXPECT_EQ(rows, keys.size());
  const std::vector<std::string> failing =
      compare({"composerData:c1", "composerData:broken", "composerData:zz-after", "composerData:c2"});
  EXPECT_NE(failing.back(), "end:" + std::to_string(SQLITE_DONE));
}

TEST(CursorComposers, ScansLeaveTheEditorsFilesAsTheyWere) {
  Cursor c;
  c.set_projects();
  c.headers({{"c1", c.now_ms - 1000}});
  c.composer("c1", std::nullopt, "completed", entries(30));
  c.db().item("cursorAuth/accessToken", json("secret-token"));
  c.global->close();
  StateDbFile ws(c.storage / "ws" / "state.vscdb");
  ws.close();

  auto snapshot = [&] {
    std::map<std::string, std::pair<std::uintmax_t, FileTime>> out;
    for (const auto& e : fs::recursive_directory_iterator(c.user)) {
      if (e.is_regular_file()) out[e.path().string()] = {e.file_size(), test::last_write_of(e.path())};
    }
    return out;
  };
  const auto before = snapshot();
  CursorProbe probe = c.probe();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(probe.scan().size(), 1u);
  EXPECT_EQ(snapshot(), before);
}

// ---- transcripts --------------------------------------------------------------------------------

std::string line(const char* role, const std::string& text) {
  return json{{"role", role}, {"message", {{"content", json::array({{{"type", "text"}, {"text", text}}})}}}}.dump() + "\n";
}

TEST(CursorTranscripts, SessionsFromJsonLines) {
  Cursor c;
  c.set_projects();
  const fs::path log = c.projects_root / "home-ana-app" / "x" / "y" / "s1.jsonl";
  c.home.write(log, line("user", "please fix alphaproj") + line("assistant", "done"));
  CursorProbe probe = c.probe();
  ASSERT_TRUE(probe.is_available());

  struct Step {
    std::string append;
    std::optional<SampleState> state;  // nullopt: not reported
    bool active;
    std::optional<std::string> chat;
  };
  const Step steps[] = {
      {"", SampleState::Working, false, "a"},
      {"", SampleState::WaitingUser, false, "a"},
      {line("user", "and betaproj too"), SampleState::Working, true, std::nullopt},  // a: 1, b: 1
      {"", SampleState::Running, false, std::nullopt},
      {"", SampleState::Running, false, std::nullopt},
      {"", std::nullopt, false, std::nullopt},
      {line("assistant", "betaproj is fixed"), SampleState::Working, true, "b"},
  };
  for (const Step& step : steps) {
    if (!step.append.empty()) {
      std::ofstream out(log, std::ios::app);
      out << step.append;
    }
    const auto samples = probe.scan();
    if (!step.state) {
      EXPECT_TRUE(samples.empty());
      continue;
    }
    ASSERT_EQ(samples.size(), 1u);
    const AiSample& s = samples[0];
    EXPECT_EQ(s.state, *step.state);
    EXPECT_EQ(s.active, step.active);
    EXPECT_EQ(s.tool, "cursor");
    EXPECT_EQ(s.external_id, path_file_id(log));
    EXPECT_EQ(s.chat_project_id, step.chat);
    EXPECT_EQ(s.project_path, std::nullopt);  // no folder /home/ana/app here
    EXPECT_FALSE(s.model || s.elapsed_sec);
    EXPECT_EQ(s.tokens, 0u);
  }
}

TEST(CursorTranscripts, ChatProjectAndProjectFolderFromTheSlug) {
  Cursor c;
  c.set_projects();
  // A folder whose absolute path has no "-" in it, so its slug spells it back.
  std::mt19937_64 rng(std::random_device{}());
  const fs::path project = fs::temp_directory_path() / ("kestrumslug" + std::to_string(rng() % 1000000000)) / "app";
  if (project.string().find('-') != std::string::npos) GTEST_SKIP() << "the temporary folder's path holds a '-'";
  fs::create_directories(project);
  std::string slug = project.relative_path().string();
  std::replace(slug.begin(), slug.end(), '/', '-');
#ifdef _WIN32
  // "C:\\Users\\ana\\app" is spelled "c-Users-ana-app".
  std::replace(slug.begin(), slug.end(), '\\', '-');
  slug = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(project.root_name().string()[0])))) +
         "-" + slug;
#endif

  c.home.write(c.projects_root / slug / "t" / "u" / "s.jsonl", line("user", "working on alphaproj"));
  c.home.write(c.projects_root / "home-nobody-nothere" / "t" / "u" / "n.jsonl", line("user", "x"));
  c.home.write(c.projects_root / "shallow" / "s.jsonl", line("user", "x"));
  CursorProbe probe = c.probe();
  const auto samples = probe.scan();
  fs::remove_all(project.parent_path());
  std::map<std::string, AiSample> by_path;
  for (const AiSample& s : samples) by_path[s.external_id] = s;
  const AiSample& s = by_path.at(path_file_id(c.projects_root / slug / "t" / "u" / "s.jsonl"));
  EXPECT_EQ(s.project_path, project.string());
  EXPECT_EQ(s.chat_project_id, "a");
  EXPECT_EQ(by_path.at(path_file_id(c.projects_root / "home-nobody-nothere" / "t" / "u" / "n.jsonl")).project_path,
            std::nullopt);
  EXPECT_EQ(by_path.at(path_file_id(c.projects_root / "shallow" / "s.jsonl")).project_path, std::nullopt);
}

TEST(CursorTranscripts, SlugCandidates) {
  EXPECT_EQ(transcript_slug_candidates("home-ana-app")[0], "/home/ana/app");
  EXPECT_EQ(transcript_slug_candidates("c-Users-ana-my-app")[0], "/c/Users/ana/my/app");
  const bool drive_letters = fs::path("C:\\").has_root_name();
  if (drive_letters) {
    EXPECT_EQ(transcript_slug_candidates("c-Users-ana-my-app"),
              (std::vector<std::string>{"/c/Users/ana/my/app", "C:\\Users\\ana\\my\\app"}));
    EXPECT_EQ(transcript_slug_candidates("d")[1], "D:\\");
  } else {
    // On this system "C:\..." would be a name in the agent's working folder, never the project.
    EXPECT_EQ(transcript_slug_candidates("c-Users-ana-app").size(), 1u);
  }
  EXPECT_EQ(transcript_slug_candidates("home-ana-app").size(), 1u);
}

TEST(CursorTranscripts, NewFoldersWaitForTheNextSearchAndAMissingRootDropsAll) {
  Cursor c;
  c.home.write(c.projects_root / "p1" / "a" / "b" / "s.jsonl", line("user", "x"));
  CursorProbe probe = c.probe();
  EXPECT_EQ(probe.scan().size(), 1u);
  c.home.write(c.projects_root / "p2" / "a" / "b" / "s.jsonl", line("user", "x"));
  test::advance_monotonic(c.clock, seconds(299));
  EXPECT_EQ(probe.scan().size(), 1u);
  test::advance_monotonic(c.clock, seconds(1));
  EXPECT_EQ(probe.scan().size(), 2u);

  CursorProbe rootless(c.storage, c.global_path, std::nullopt, c.projects, c.projects, c.clock);
  EXPECT_TRUE(rootless.scan().empty());
}

TEST(CursorProbe, Availability) {
  Cursor c;
  EXPECT_FALSE(c.probe().is_available());
  fs::create_directories(c.projects_root);
  EXPECT_TRUE(c.probe().is_available());
  fs::remove(c.projects_root);
  c.home.write(c.global_path, "");
  EXPECT_TRUE(c.probe().is_available());
  CursorProbe none(std::nullopt, std::nullopt, std::nullopt, c.projects, c.projects, c.clock);
  EXPECT_FALSE(none.is_available());
  EXPECT_TRUE(none.scan().empty());
}

}  // namespace
}  // namespace kestrum::probes
