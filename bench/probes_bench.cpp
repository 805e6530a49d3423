// The cost of letting one chat text vote: vote_chat_project on a 10 KiB text against project lists
// of 10, 50 and 200 projects (each with a name, three keywords and two title terms), the list
// prepared once as the shared holder does. And OpenCode scans of a store of 3,000 sessions and
// 300,000 messages without an index on message.session_id: a read of the whole message table next
// to steady scans that read only what was added.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/fakes/fake_clock.h"
#include "probes/chat_match.h"
#include "probes/opencode.h"

namespace {

using kestrum::core::ProjectTerms;
using kestrum::probes::ChatProjectList;
using kestrum::probes::ChatVotes;

const char* const kWords[] = {"atlas", "nimbus", "harbor", "quartz", "ember", "delta", "orbit", "cedar",
                              "lumen", "pixel", "vertex", "summit", "falcon", "prism", "tundra", "zephyr",
                              "cobalt", "mosaic", "beacon", "ripple"};
constexpr std::size_t kWordCount = std::size(kWords);

std::vector<ProjectTerms> make_projects(std::size_t n) {
  std::vector<ProjectTerms> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string a = kWords[i % kWordCount];
    const std::string b = kWords[(i / kWordCount + 3 * i + 1) % kWordCount];
    const std::string num = std::to_string(i);
    ProjectTerms p;
    p.id = "prj_" + num;
    p.name = a + " " + b + " " + num;
    p.personal = i % 7 == 0;
    p.keywords = {a + "-" + b + num, b + "_svc" + num, a + num + "db"};
    p.title_terms = {"The " + a + " " + b + " App " + num, b + "." + a + num};
    out.push_back(std::move(p));
  }
  return out;
}

// A chat message of about 10 KiB: prose, code identifiers, paths and one clear mention of project 3.
std::string make_text(bool non_ascii) {
  static const char* const kProse[] = {
      "please", "refactor", "the", "handler", "so", "that", "it", "retries", "when", "the", "upstream",
      "returns", "a", "timeout", "and", "logs", "the", "error", "with", "context", "src/server/routes.ts",
      "user_id", "fetchOrders()", "config.yaml", "README.md", "v2.3.1", "node_modules", "TODO:", "fix",
      "tests", "failing", "on", "CI", "because", "of", "flaky", "network", "calls"};
  std::string text;
  std::size_t i = 0;
  while (text.size() < 10 * 1024) {
    text += kProse[i % std::size(kProse)];
    text += (i % 13 == 12) ? ".\n" : " ";
    if (non_ascii && i % 29 == 0) text += "Größe naïve café \u2014 \U0001F680 ";
    if (i == 400) text += "working on quartz-harbor3 today ";
    ++i;
  }
  return text;
}

void BM_VoteChatProject(benchmark::State& state, bool non_ascii) {
  const ChatProjectList list(make_projects(static_cast<std::size_t>(state.range(0))));
  const std::string text = make_text(non_ascii);
  ChatVotes votes;
  for (auto _ : state) {
    kestrum::probes::vote_chat_project(votes, text, list);
    benchmark::DoNotOptimize(votes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_PrepareProjectList(benchmark::State& state) {
  const std::vector<ProjectTerms> projects = make_projects(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ChatProjectList list(projects);
    benchmark::DoNotOptimize(&list);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_VoteChatProject, ascii_10KiB, false)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_VoteChatProject, mixed_10KiB, true)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareProjectList)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

// OpenCode's store: 3,000 sessions (range 0 of them updated within the window), 300,000 messages
// of about 300 bytes, and no index on message.session_id. Made once, removed at exit.
struct OpenCodeStore {
  std::filesystem::path dir;
  std::filesystem::path db_path;
  kestrum::platform::FakeClock clock;

  static constexpr int kSessions = 3000;
  static constexpr int kMessages = 300000;

  explicit OpenCodeStore(int live) {
    dir = std::filesystem::temp_directory_path() / ("kestrum-opencode-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    db_path = dir / "opencode.db";
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    exec(db, "CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, directory TEXT NOT NULL, title TEXT, "
             "time_created INTEGER, time_updated INTEGER, time_archived INTEGER)");
    exec(db, "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT, time_created INTEGER, "
             "time_updated INTEGER, data TEXT NOT NULL)");
    exec(db, "BEGIN");
    const std::int64_t now_ms = clock.unix_now() * 1000;
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO session VALUES (?1, 'prj', ?2, 'a session', ?3, ?4, NULL)", -1, &put, nullptr);
    for (int i = 0; i < kSessions; ++i) {
      const std::string id = "ses_" + std::to_string(100000 + i);
      const std::string folder = "/home/ana/work/repo" + std::to_string(i % 40);
      const std::int64_t updated = i % (kSessions / live) == 0 ? now_ms - 60000 : now_ms - 86400000LL * (1 + i % 30);
      sqlite3_bind_text(put, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(put, 2, folder.data(), static_cast<int>(folder.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(put, 3, updated - 3600000);
      sqlite3_bind_int64(put, 4, updated);
      sqlite3_step(put);
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    sqlite3_prepare_v2(db, "INSERT INTO message VALUES (?1, ?2, ?3, ?4, ?4, ?5)", -1, &put, nullptr);
    std::mt19937 rng(42);
    const std::string data = R"({"role":"assistant","tokens":{"input":1200,"output":300},"path":{"cwd":")" +
                             std::string(200, 'x') + R"("}})";
    for (int m = 0; m < kMessages; ++m) {
      const std::string id = "msg_" + std::to_string(1000000 + m);
      const std::string session = "ses_" + std::to_string(100000 + static_cast<int>(rng() % kSessions));
      sqlite3_bind_text(put, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(put, 2, session.data(), static_cast<int>(session.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(put, 3, m % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
      sqlite3_bind_int64(put, 4, now_ms - 90000000 + m * 100);
      sqlite3_bind_text(put, 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
      sqlite3_step(put);
      sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    exec(db, "COMMIT");
    sqlite3_close(db);
  }
  ~OpenCodeStore() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::cerr << "sqlite: " << (err ? err : "?") << " in " << sql << "\n";
      std::abort();
    }
  }
};

// Range 1 = 0: every scan reads the whole message table (a probe's first scan, what every scan
// cost before the probe kept the latest messages); 1: steady scans, each after 100 new messages.
void BM_OpenCodeScanUnindexed(benchmark::State& state) {
  const OpenCodeStore store(static_cast<int>(state.range(0)));
  const bool steady = state.range(1) != 0;
  sqlite3* writer = nullptr;
  sqlite3_open(store.db_path.c_str(), &writer);
  sqlite3_stmt* put = nullptr;
  sqlite3_prepare_v2(writer,
                     "INSERT INTO message VALUES ('new_' || ?1, 'ses_' || (100000 + ?1 % 3000), 'assistant', ?2, ?2, "
                     "'{}')",
                     -1, &put, nullptr);
  const std::int64_t now_ms = store.clock.unix_now() * 1000;
  std::int64_t added = 0;
  auto probe = std::make_unique<kestrum::probes::OpenCodeProbe>(store.db_path, store.clock);
  (void)probe->scan();
  std::size_t samples = 0;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (steady) {
      OpenCodeStore::exec(writer, "BEGIN");
      for (int i = 0; i < 100; ++i, ++added) {
        sqlite3_bind_int64(put, 1, added);
        sqlite3_bind_int64(put, 2, now_ms - 1000 + added);
        sqlite3_step(put);
        sqlite3_reset(put);
      }
      OpenCodeStore::exec(writer, "COMMIT");
    } else {
      probe = std::make_unique<kestrum::probes::OpenCodeProbe>(store.db_path, store.clock);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(samples = probe->scan().size());
    rows += probe->last_message_read().rows;
  }
  sqlite3_finalize(put);
  sqlite3_close(writer);
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["message_rows/scan"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["full_scan_steps"] = static_cast<double>(probe->last_full_scan_steps());
  state.counters["db_MB"] = static_cast<double>(std::filesystem::file_size(store.db_path)) / 1e6;
}

BENCHMARK(BM_OpenCodeScanUnindexed)
    ->ArgNames({"live", "steady"})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Args({3000, 0})
    ->Args({3000, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
