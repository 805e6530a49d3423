// The OpenCode probe against real SQLite databases written by the test.
#include "probes/opencode.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "probes/probe_db.h"
#include "probes/probe_io.h"
#include "probes/registry.h"
#include "probes/scan.h"
#include "support/probe_fakes.h"
#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::FakeClock;

constexpr std::int64_t kNowMs = 1700000000500;

// OpenCode's store as far as the probe relies on it, written through a normal connection.
class OpenCodeDb {
 public:
  explicit OpenCodeDb(const fs::path& path, bool wal = false) {
    fs::create_directories(path.parent_path());
    EXPECT_EQ(sqlite3_open(core::path_to_utf8_lossy(path).c_str(), &db_), SQLITE_OK);
    if (wal) exec("PRAGMA journal_mode=WAL");
    exec("CREATE TABLE IF NOT EXISTS session (id, directory TEXT, time_created INTEGER, time_updated INTEGER, "
         "time_archived INTEGER)");
    exec("CREATE TABLE IF NOT EXISTS message (id INTEGER PRIMARY KEY, session_id, role, time_created INTEGER)");
  }
  ~OpenCodeDb() { sqlite3_close(db_); }
  sqlite3* raw() { return db_; }

  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    sqlite3_free(err);
  }

  // Ages in seconds before kNowMs; nullopt writes NULL.
  void session(const std::string& id, std::optional<std::string> dir, std::optional<std::int64_t> updated_age,
               std::optional<std::int64_t> created_age = std::nullopt, std::int64_t archived = 0) {
    auto ms = [](std::optional<std::int64_t> age) {
      return age ? std::to_string(kNowMs - *age * 1000) : std::string("NULL");
    };
    exec("INSERT INTO session VALUES ('" + id + "', " + (dir ? "'" + *dir + "'" : "NULL") + ", " +
         ms(created_age) + ", " + ms(updated_age) + ", " + std::to_string(archived) + ")");
  }
  void message(const std::string& session_id, const std::string& role, std::int64_t created) {
    exec("INSERT INTO message (session_id, role, time_created) VALUES ('" + session_id + "', '" + role + "', " +
         std::to_string(created) + ")");
  }
  void touch(const std::string& id, std::int64_t updated_ms) {
    exec("UPDATE session SET time_updated = " + std::to_string(updated_ms) + " WHERE id = '" + id + "'");
  }

 private:
  sqlite3* db_ = nullptr;
};

struct Env {
  kestrum::test::TempHome home;
  FakeClock clock{platform::WallTime{kNowMs / 1000, (kNowMs % 1000) * 1000000 + 999999}};
  fs::path path;
  Env() {
    path = home.path() / "opencode.db";
  }
};

std::map<std::string, AiSample> by_id(const std::vector<AiSample>& samples) {
  std::map<std::string, AiSample> out;
  for (const AiSample& s : samples) out[s.external_id] = s;
  return out;
}

TEST(OpenCodeProbe, TenMinuteWindowAndArchive) {
  Env e;
  {
    OpenCodeDb db(e.path);
    db.session("recent", "/w/recent", 599);
    db.session("edge", "/w/edge", 600);
    db.session("stale", "/w/stale", 601);
    db.session("created-only", "/w/c", std::nullopt, 30);
    db.session("no-times", "/w/n", std::nullopt, std::nullopt);
    db.session("archived", "/w/a", 1, std::nullopt, 1700000000000);
    db.session("archived-neg", "/w/a", 1, std::nullopt, -1);
    db.session("no-dir", std::nullopt, 10);
    db.exec("INSERT INTO session VALUES (42, '/w/int', NULL, " + std::to_string(kNowMs) + ", 0)");
    db.exec("INSERT INTO session VALUES ('real-time', '/w/r', NULL, " + std::to_string(kNowMs) + ".5, 0)");
    db.exec("INSERT INTO session VALUES ('blob-dir', X'2f77', NULL, " + std::to_string(kNowMs) + ", 0)");
    db.exec("INSERT INTO session VALUES ('bad-utf8-dir', CAST(X'2fff' AS TEXT), NULL, " + std::to_string(kNowMs) +
            ", 0)");
  }
  OpenCodeProbe probe(e.path, e.clock);
  EXPECT_TRUE(probe.is_available());
  auto samples = by_id(probe.scan());
  std::vector<std::string> ids;
  for (const auto& [id, s] : samples) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"created-only", "edge", "no-dir", "recent"}));

  const AiSample& recent = samples["recent"];
  EXPECT_EQ(recent.tool, "opencode");
  EXPECT_EQ(recent.source, "probe");
  EXPECT_EQ(recent.project_path, "/w/recent");
  EXPECT_EQ(recent.state, SampleState::Working);
  EXPECT_FALSE(recent.active);
  EXPECT_EQ(recent.tokens, 0u);
  EXPECT_EQ(recent.cost_usd, 0.0);
  EXPECT_FALSE(recent.model || recent.title || recent.chat_project_id || recent.elapsed_sec);
  EXPECT_EQ(samples["no-dir"].project_path, std::nullopt);
}

TEST(OpenCodeProbe, StatesFollowUpdatesAndLastRole) {
  Env e;
  OpenCodeDb db(e.path);
  const std::map<std::string, std::vector<std::string>> roles = {
      {"assistant", {"user", "assistant"}}, {"ai", {"ai"}},      {"agent", {"agent"}},
      {"capital", {"Assistant"}},           {"system", {"system"}}, {"user", {"assistant", "user"}},
      {"empty", {}},
  };
  for (const auto& [id, list] : roles) {
    db.session(id, "/w/" + id, 60);
    std::int64_t t = 1;
    for (const std::string& r : list) db.message(id, r, t++);
  }
  OpenCodeProbe probe(e.path, e.clock);

  for (const auto& [id, s] : by_id(probe.scan())) {
    EXPECT_EQ(s.state, SampleState::Working) << id;
    EXPECT_FALSE(s.active) << id;
  }

  const std::map<std::string, SampleState> quiet = {
      {"assistant", SampleState::WaitingUser}, {"ai", SampleState::WaitingUser},
      {"agent", SampleState::WaitingUser},     {"capital", SampleState::Running},
      {"system", SampleState::Running},        {"user", SampleState::Running},
      {"empty", SampleState::Running},
  };
  auto second = by_id(probe.scan());
  ASSERT_EQ(second.size(), quiet.size());
  for (const auto& [id, state] : quiet) {
    EXPECT_EQ(second[id].state, state) << id;
    EXPECT_FALSE(second[id].active) << id;
  }

  db.touch("assistant", kNowMs - 1000);
  db.touch("user", kNowMs - 120000);  // moved backwards: not a change
  auto third = by_id(probe.scan());
  EXPECT_EQ(third["assistant"].state, SampleState::Working);
  EXPECT_TRUE(third["assistant"].active);
  EXPECT_EQ(third["user"].state, SampleState::Running);
  EXPECT_FALSE(third["user"].active);
  EXPECT_EQ(third["empty"].state, SampleState::Running);

  // The smaller value was remembered: a later time above it counts again.
  db.touch("user", kNowMs - 90000);
  EXPECT_TRUE(by_id(probe.scan())["user"].active);
}

TEST(OpenCodeProbe, ForgetsSessionsThatLeaveTheWindow) {
  Env e;
  OpenCodeDb db(e.path);
  db.session("s", "/w", 10);
  OpenCodeProbe probe(e.path, e.clock);
  (void)probe.scan();
  EXPECT_EQ(by_id(probe.scan())["s"].state, SampleState::Running);

  const platform::WallTime start = e.clock.wall_now();
  e.clock.set_wall(platform::WallTime{start.sec + 700, start.nsec});  // ten minutes on: out of the window and forgotten
  EXPECT_TRUE(probe.scan().empty());
  e.clock.set_wall(start);
  auto back = by_id(probe.scan());
  EXPECT_EQ(back["s"].state, SampleState::Working);  // new again
  EXPECT_FALSE(back["s"].active);
}

TEST(OpenCodeProbe, UnreadableDatabasesKeepTheMemory) {
  Env e;
  {
    OpenCodeDb db(e.path);
    db.session("s", "/w", 10);
    db.message("s", "assistant", 1);
  }
  OpenCodeProbe probe(e.path, e.clock);
  ASSERT_EQ(probe.scan().size(), 1u);

  // Locked by a writer beyond the busy timeout.
  {
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(core::path_to_utf8_lossy(e.path).c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(probe.scan().empty());
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
  }
  // Deleted, then back.
  const std::string bytes = kestrum::test::read_file(e.path);
  fs::remove(e.path);
  EXPECT_TRUE(probe.scan().empty());
  EXPECT_FALSE(fs::exists(e.path));  // a read-only open never creates the file
  EXPECT_FALSE(probe.is_available());
  e.home.write(e.path.filename(), bytes);
  EXPECT_EQ(by_id(probe.scan())["s"].state, SampleState::WaitingUser);  // not new

  // Not a database, a truncated one, and a database of another schema.
  for (const std::string& content : {std::string("not a database at all, just text"), bytes.substr(0, 1000),
                                     std::string()}) {
    e.home.write(e.path.filename(), content);
    EXPECT_TRUE(probe.scan().empty());
  }
  fs::remove(e.path);
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(core::path_to_utf8_lossy(e.path).c_str(), &other), SQLITE_OK);
    sqlite3_exec(other, "CREATE TABLE session (name TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  EXPECT_TRUE(probe.scan().empty());

  OpenCodeProbe no_path(std::nullopt, e.clock);
  EXPECT_FALSE(no_path.is_available());
  EXPECT_TRUE(no_path.scan().empty());
}

TEST(OpenCodeProbe, ReadsWithoutTouchingTheStore) {
  Env e;
  OpenCodeDb db(e.path, /*wal=*/true);  // OpenCode keeps its store open in WAL mode while it runs
  db.session("s", "/w", 10);
  test::shift_mtime(e.path, std::chrono::seconds(-3600));
  const platform::FileTime before = test::last_write_of(e.path);
  const std::string bytes = kestrum::test::read_file(e.path);

  OpenCodeProbe probe(e.path, e.clock);
  EXPECT_EQ(probe.scan().size(), 1u);
  EXPECT_EQ(probe.scan().size(), 1u);
  EXPECT_EQ(test::last_write_of(e.path), before);
  EXPECT_EQ(kestrum::test::read_file(e.path), bytes);
}

TEST(OpenCodeProbe, NeverCreatesFilesBesideTheStore) {
  Env e;
  {
    OpenCodeDb db(e.path, /*wal=*/true);
    db.session("s", "/w", 10);
  }  // OpenCode has closed its store: the -wal and -shm files are gone
  ASSERT_FALSE(fs::exists(fs::path(e.path) += "-wal"));
  OpenCodeProbe probe(e.path, e.clock);
  EXPECT_TRUE(probe.scan().empty());
  EXPECT_FALSE(fs::exists(fs::path(e.path) += "-wal"));
  EXPECT_FALSE(fs::exists(fs::path(e.path) += "-shm"));
}

#ifndef _WIN32
// A named pipe under the store's name is no database: the scan ends at once with nothing.
TEST(OpenCodeProbe, NeverWaitsOnANamedPipe_Linux) {
  Env e;
  const fs::path pipe = e.home.path() / "pipe.db";
  ASSERT_EQ(std::system(("mkfifo '" + pipe.string() + "'").c_str()), 0);
  OpenCodeProbe on_pipe(pipe, e.clock);
  EXPECT_TRUE(on_pipe.is_available());
  EXPECT_TRUE(on_pipe.scan().empty());
}
#endif

TEST(OpenCodeProbe, FoundThroughTheRegistry) {
  Env e;
  {
    OpenCodeDb db(e.home.path() / "xdg" / "opencode" / "opencode.db");
    db.session("s", "/w", 10);
  }
  ChatProjects projects;
  test::FakeEnvironment env;  // no known folder at all
  env.set_var("XDG_DATA_HOME", core::path_to_utf8_lossy(e.home.path() / "xdg"));
  {
    ProbeList list = default_probes(projects, e.clock, env);
    ProbeAvailability avail;
    ScanResult r = scan_probes(list, avail);
    EXPECT_NE(std::find(r.names.begin(), r.names.end(), "opencode"), r.names.end());
    ASSERT_EQ(r.samples.size(), 1u);
    EXPECT_EQ(r.samples[0].tool, "opencode");
  }
  // An empty OPENCODE_DB wins over XDG_DATA_HOME and names nothing.
  env.set_var("OPENCODE_DB", "");
  ProbeList list = default_probes(projects, e.clock, env);
  ProbeAvailability avail;
  ScanResult r = scan_probes(list, avail);
  EXPECT_EQ(std::find(r.names.begin(), r.names.end(), "opencode"), r.names.end());
  EXPECT_TRUE(r.samples.empty());
}

// The documented statement, one lookup of the latest message per session: the reference that the
// probe's answers are checked against, and what an unindexed store makes slow.
constexpr const char* kReferenceSql =
    "SELECT s.id, s.directory, COALESCE(s.time_updated, s.time_created, 0), "
    "(SELECT m.role FROM message m WHERE m.session_id = s.id ORDER BY m.time_created DESC LIMIT 1) "
    "FROM session s WHERE COALESCE(s.time_archived, 0) = 0 AND COALESCE(s.time_updated, s.time_created, 0) >= ?1";

void bind_value(sqlite3_stmt* stmt, int index, const std::string& kind, const std::string& text) {
  if (kind == "null") sqlite3_bind_null(stmt, index);
  else if (kind == "int") sqlite3_bind_int64(stmt, index, std::stoll(text));
  else if (kind == "real") sqlite3_bind_double(stmt, index, std::stod(text));
  else if (kind == "blob") sqlite3_bind_blob(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  else sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// What the second of two scans without a change reports per session: its folder and state, in
// the order the probe returns them.
std::vector<std::string> settled_answers(OpenCodeProbe& probe) {
  (void)probe.scan();
  std::vector<std::string> out;
  for (const AiSample& s : probe.scan()) {
    out.push_back(s.external_id + "|" + s.project_path.value_or("-") + "|" + std::string(sample_state_name(s.state)) +
                  (s.active ? "|active" : ""));
  }
  return out;
}

// The same from the reference statement, applying the documented column rules.
std::vector<std::string> reference_answers(const fs::path& path) {
  std::vector<std::string> out;
  auto db = open_readonly_db(path);
  EXPECT_TRUE(db.ok());
  auto stmt = prepare_probe_statement(db->get(), kReferenceSql);
  EXPECT_TRUE(stmt.ok());
  sqlite3_bind_int64(stmt->get(), 1, kNowMs - 600000);
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) {
    auto id = column_text(stmt->get(), 0);
    auto dir = column_text(stmt->get(), 1);
    auto role = column_text(stmt->get(), 3);
    if (!id || !column_int64(stmt->get(), 2)) continue;
    if (!dir && !column_is_null(stmt->get(), 1)) continue;
    if (!role && !column_is_null(stmt->get(), 3)) continue;
    const bool waiting = role == "assistant" || role == "ai" || role == "agent";
    out.push_back(*id + "|" + dir.value_or("-") + "|" + (waiting ? "WaitingUser" : "Running"));
  }
  return out;
}

// Stores of every shape the columns allow, with and without an index on message.session_id: the
// probe's answers are the reference statement's.
TEST(OpenCodeProbe, LatestMessageAsTheDocumentedStatementFindsIt) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "unindexed");
    Env e;
    OpenCodeDb db(e.path);
    if (indexed) db.exec("CREATE INDEX message_session ON message (session_id, time_created)");
    std::mt19937 rng(indexed ? 7 : 11);
    const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    db.exec("BEGIN");
    for (int i = 0; i < 80; ++i) {
      const std::string id = "ses_" + std::to_string(i);
      db.session(id, pick(8) == 0 ? std::nullopt : std::optional<std::string>("/w/" + std::to_string(i)),
                 pick(3) == 0 ? 3600 : 60, std::nullopt, pick(10) == 0 ? 1 : 0);
    }
    sqlite3_stmt* put = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.raw(), "INSERT INTO message (session_id, role, time_created) VALUES (?1, ?2, ?3)",
                                 -1, &put, nullptr),
              SQLITE_OK);
    const char* const kRoles[] = {"user", "assistant", "ai", "agent", "Assistant", "system", "tool"};
    std::vector<bool> null_time_used(80, false);
    for (int m = 0; m < 2000; ++m) {
      const int session = pick(80);
      // Times of every kind ORDER BY ranks, none equal to another: integers, reals, texts, blobs,
      // and at most one NULL per session.
      std::string time_kind = "int", time_text = std::to_string(kNowMs - 1000000 + m * 7);
      switch (pick(40)) {
        case 0: time_kind = "real"; time_text = std::to_string(kNowMs - 1000000 + m * 7) + ".5"; break;
        case 1: time_kind = "text"; time_text = "t" + std::to_string(m); break;
        case 2: time_kind = "blob"; time_text = "b" + std::to_string(m); break;
        case 3:
          if (!null_time_used[session]) {
            null_time_used[session] = true;
            time_kind = "null";
          }
          break;
        default: break;
      }
      std::string role_kind = "text";
      switch (pick(60)) {
        case 0: role_kind = "null"; break;
        case 1: role_kind = "int"; break;
        case 2: role_kind = "blob"; break;
        default: break;
      }
      sqlite3_reset(put);
      const std::string sid = pick(50) == 0 ? "ses_none" : "ses_" + std::to_string(session);
      if (pick(100) == 0) sqlite3_bind_int64(put, 1, session);  // not text: belongs to no text id
      else sqlite3_bind_text(put, 1, sid.data(), static_cast<int>(sid.size()), SQLITE_TRANSIENT);
      bind_value(put, 2, role_kind, role_kind == "int" ? "3" : kRoles[pick(7)]);
      bind_value(put, 3, time_kind, time_text);
      EXPECT_EQ(sqlite3_step(put), SQLITE_DONE);
    }
    sqlite3_finalize(put);
    db.exec("COMMIT");

    OpenCodeProbe probe(e.path, e.clock);
    const std::vector<std::string> expected = reference_answers(e.path);
    EXPECT_GT(expected.size(), 20u);
    EXPECT_EQ(settled_answers(probe), expected);
  }
}

// Without an index on message.session_id the documented statement reads the whole message table
// once per live session; the probe reads it once per scan.
TEST(OpenCodeProbe, AnUnindexedStoreIsReadOncePerScan) {
  Env e;
  OpenCodeDb db(e.path);
  constexpr int kSessions = 40;
  constexpr int kMessages = 4000;
  db.exec("BEGIN");
  for (int i = 0; i < kSessions; ++i) db.session("ses_" + std::to_string(i), "/w", 60);
  for (int m = 0; m < kMessages; ++m) db.message("ses_" + std::to_string(m % kSessions), m % 2 ? "assistant" : "user", m);
  db.exec("COMMIT");

  auto ro = open_readonly_db(e.path);
  ASSERT_TRUE(ro.ok());
  auto reference = prepare_probe_statement(ro->get(), kReferenceSql);
  ASSERT_TRUE(reference.ok());
  sqlite3_bind_int64(reference->get(), 1, kNowMs - 600000);
  while (sqlite3_step(reference->get()) == SQLITE_ROW) {
  }
  EXPECT_GE(full_scan_steps(reference->get()), std::uint64_t{kSessions} * (kMessages - 1));  // the fault

  OpenCodeProbe probe(e.path, e.clock);
  EXPECT_EQ(probe.scan().size(), std::size_t{kSessions});
  EXPECT_LE(probe.last_full_scan_steps(), std::uint64_t{kSessions + kMessages});
}

// Between full reads a scan reads only the message rows added since the previous one (and the last
// row read before, to see that it is still there as it was).
TEST(OpenCodeProbe, AnUnindexedStoreIsReadWholeOnlyNowAndThen) {
  Env e;
  auto store = std::make_unique<OpenCodeDb>(e.path);
  OpenCodeDb& db = *store;
  for (int i = 0; i < 10; ++i) db.session("ses_" + std::to_string(i), "/w", 60);
  db.exec("WITH RECURSIVE m(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM m WHERE n < 499) "
          "INSERT INTO message (session_id, role, time_created) SELECT 'ses_' || (n % 10), 'user', n FROM m");
  OpenCodeProbe probe(e.path, e.clock);
  (void)probe.scan();
  EXPECT_TRUE(probe.last_message_read().full);
  EXPECT_EQ(probe.last_message_read().rows, 500u);

  db.message("ses_3", "assistant", 1000);
  db.message("ses_4", "assistant", 1001);
  auto second = by_id(probe.scan());
  EXPECT_FALSE(probe.last_message_read().full);
  EXPECT_EQ(probe.last_message_read().rows, 3u);
  EXPECT_LT(probe.last_full_scan_steps(), 500u);  // the ten sessions, not the messages
  EXPECT_EQ(by_id(probe.scan())["ses_3"].state, SampleState::WaitingUser);

  struct Step {
    const char* what;
    std::function<void()> change;
    bool full;
  };
  const Step steps[] = {
      {"nothing new", [] {}, false},
      {"ten minutes on", [&] { test::advance_monotonic(e.clock, std::chrono::seconds(PROBE_DB_FULL_PASS_SECS)); }, true},
      {"the last row removed", [&] { db.exec("DELETE FROM message WHERE id = (SELECT max(id) FROM message)"); }, true},
      {"the last row's rowid taken again",
       [&] {
         db.exec("DELETE FROM message WHERE id = (SELECT max(id) FROM message)");
         db.message("ses_5", "assistant", 2000);
       },
       true},
      {"the file replaced",
       [&] {
         store.reset();  // Windows renames nothing over a file that is open
         const std::string bytes = kestrum::test::read_file(e.path);
         e.home.write("replacement.db", bytes);
         fs::rename(e.home.path() / "replacement.db", e.path);
       },
       true},
  };
  for (const Step& step : steps) {
    step.change();
    (void)probe.scan();
    EXPECT_EQ(probe.last_message_read().full, step.full) << step.what;
  }
}

// A message table without rowids is read whole on every scan.
TEST(OpenCodeProbe, AMessageTableWithoutRowidsIsReadWholeEachScan) {
  Env e;
  {
    sqlite3* db = nullptr;
    fs::create_directories(e.path.parent_path());
    ASSERT_EQ(sqlite3_open(core::path_to_utf8_lossy(e.path).c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE session (id, directory TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER);"
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id, role, time_created INTEGER) WITHOUT ROWID;"
        "INSERT INTO session VALUES ('s', '/w', NULL, " + std::to_string(kNowMs - 1000) + ", 0);"
        "INSERT INTO message VALUES ('m1', 's', 'user', 1), ('m2', 's', 'assistant', 2);";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  OpenCodeProbe probe(e.path, e.clock);
  for (int i = 0; i < 3; ++i) {
    const auto samples = by_id(probe.scan());
    EXPECT_TRUE(probe.last_message_read().full);
    EXPECT_EQ(probe.last_message_read().rows, 2u);
    if (i > 0) {
      EXPECT_EQ(samples.at("s").state, SampleState::WaitingUser);
    }
  }
}

// Random changes to a small unindexed store, one sequence after another: after each change the
// probe that reads only new rows answers as a probe reading the whole table, except after a
// change to a row older than the last one read (updated or removed), which the next full read,
// at most PROBE_DB_FULL_PASS_SECS later, brings in.
TEST(OpenCodeProbe, ReadingNewRowsAnswersAsAFullRead) {
  constexpr int kSessions = 6;
  const char* const kRoles[] = {"user", "assistant", "ai", "system", "agent"};
  for (int sequence = 0; sequence < 20; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    Env e;
    // The store's writes need not reach the disk: the probe reads it through the same file cache.
    const auto open_store = [&e] {
      auto d = std::make_unique<OpenCodeDb>(e.path);
      d->exec("PRAGMA synchronous=OFF");
      return d;
    };
    auto db = open_store();
    std::mt19937 rng(static_cast<unsigned>(9000 + sequence));
    const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    for (int i = 0; i < kSessions; ++i) db->session("s" + std::to_string(i), "/w/" + std::to_string(i), 60);
    const auto insert = [&](OpenCodeDb& d) {
      const std::string session = pick(10) == 0 ? "gone" : "s" + std::to_string(pick(kSessions));
      const std::string role = pick(12) == 0 ? "NULL" : std::string("'") + kRoles[pick(5)] + "'";
      d.exec("INSERT INTO message (session_id, role, time_created) VALUES ('" + session + "', " + role + ", " +
             std::to_string(pick(40)) + ")");
    };
    for (int m = 0; m < 20; ++m) insert(*db);
    const auto max_rowid = [&]() {
      std::int64_t id = 0;
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db->raw(), "SELECT coalesce(max(id), 0) FROM message", -1, &st, nullptr);
      if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
      return id;
    };
    const auto random_rowid = [&]() { return std::to_string(1 + pick(static_cast<int>(max_rowid()))); };

    OpenCodeProbe probe(e.path, e.clock);
    (void)probe.scan();
    bool older_row_changed = false;  // since the last full read
    for (int step = 0; step < 25; ++step) {
      std::string what;
      switch (pick(9)) {
        case 0:
        case 1:
        case 2:
          what = "insert";
          insert(*db);
          break;
        case 3:
          what = "session updated";
          db->touch("s" + std::to_string(pick(kSessions)), kNowMs - 1000 * (1 + pick(100)));
          break;
        case 4: {
          const std::string id = random_rowid();
          what = "row " + id + " updated";
          older_row_changed |= std::stoll(id) != max_rowid();
          db->exec("UPDATE message SET role = '" + std::string(kRoles[pick(5)]) + "', time_created = " +
                   std::to_string(pick(40)) + " WHERE id = " + id);
          break;
        }
        case 5: {
          const std::string id = random_rowid();
          what = "row " + id + " removed";
          older_row_changed |= std::stoll(id) != max_rowid();
          db->exec("DELETE FROM message WHERE id = " + id);
          break;
        }
        case 6:
          what = "last row replaced";
          db->exec("DELETE FROM message WHERE id = (SELECT max(id) FROM message)");
          insert(*db);
          break;
        case 7: {
          what = "file replaced";
          db.reset();
          const fs::path next = e.home.path() / "next.db";
          fs::copy_file(e.path, next);
          {
            OpenCodeDb copy(next);
            copy.exec("PRAGMA synchronous=OFF");
            copy.exec("DELETE FROM message WHERE id = " + std::to_string(1 + pick(20)));
            copy.exec("UPDATE message SET role = 'assistant' WHERE id = " + std::to_string(1 + pick(20)));
          }
          fs::rename(next, e.path);
          db = open_store();
          break;
        }
        default:
          what = "nothing";
          break;
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
      (void)probe.scan();
      if (probe.last_message_read().full) older_row_changed = false;
      std::vector<std::string> got = settled_answers(probe);
      OpenCodeProbe whole(e.path, e.clock);
      const std::vector<std::string> expected = settled_answers(whole);
      if (older_row_changed && got != expected) {
        test::advance_monotonic(e.clock, std::chrono::seconds(PROBE_DB_FULL_PASS_SECS));
        got = settled_answers(probe);
        older_row_changed = false;
      }
      EXPECT_EQ(got, expected);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Past the scan's time limit every statement on a probe's connection is interrupted, so a store
// that is slow to read never holds a scan for long.
TEST(OpenCodeProbe, StatementsEndAtTheScanTimeLimit) {
  Env e;
  OpenCodeDb db(e.path);
  db.exec("BEGIN");
  for (int i = 0; i < 50; ++i) db.session("ses_" + std::to_string(i), "/w", 60);
  for (int m = 0; m < 20000; ++m) db.message("ses_" + std::to_string(m % 50), "user", m);
  db.exec("COMMIT");
  OpenCodeProbe probe(e.path, e.clock);
  EXPECT_EQ(probe.scan().size(), 50u);

  const ScanTimeLimit expired(std::chrono::nanoseconds(0));
  auto ro = open_readonly_db(e.path);
  ASSERT_TRUE(ro.ok());
  auto stmt = prepare_probe_statement(ro->get(), kReferenceSql);
  ASSERT_TRUE(stmt.ok());
  sqlite3_bind_int64(stmt->get(), 1, kNowMs - 600000);
  EXPECT_EQ(sqlite3_step(stmt->get()), SQLITE_INTERRUPT);
  EXPECT_TRUE(probe.scan().empty());  // read nothing in time: every session is forgotten, as on any error
}

TEST(OpenReadonlyDb, RefusesWhatItCannotOpenSafely) {
  kestrum::test::TempHome home;
  EXPECT_FALSE(open_readonly_db(home.path() / "missing.db"));
  EXPECT_FALSE(fs::exists(home.path() / "missing.db"));
#ifndef _WIN32  // a byte path that is not UTF-8
  EXPECT_FALSE(open_readonly_db(fs::path(home.path().native() + "/bad\xff.db")));
#endif
  EXPECT_FALSE(open_readonly_db(fs::path(home.path().native() + fs::path::string_type{'/', 'a', '\0', 'b', '.', 'd', 'b'})));

  // A name that looks like a URI is a file name: URI parameters cannot reopen it for writing.
  const fs::path cwd = fs::current_path();
  fs::current_path(home.path());
  auto uri = open_readonly_db("file:made.db?mode=rwc");
  EXPECT_FALSE(uri);
  EXPECT_FALSE(fs::exists(home.path() / "made.db"));
  { OpenCodeDb literal(home.path() / "file:named.db"); }
  EXPECT_TRUE(open_readonly_db("file:named.db"));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace kestrum::probes
