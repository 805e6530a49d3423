// The editor probes on large stores, generated once per run in a temporary folder and removed at
// the end:
// - a Cursor-like global state.vscdb of about 500 MB: 3000 composers with 100 KiB documents (50
//   of them updated within the last five minutes) and 1000 conversation entries each. Measured:
//   one scan of the composer half in steady state (nothing new since the previous scan: only the
//   documents' fingerprints are taken), a steady scan that is a full read (every document's status
//   read again, as every scan did before the probe kept them), and the first scan of a fresh probe
//   (which also reads the newest 200 entry texts of each recent composer for chat matching), with
//   the rows the statements returned and SQLite's full-scan steps (0: every row was found through
//   the key index).
// - a VS Code-family fan-out: 300 workspace folders of 20 files each (state.vscdb, workspace.json
//   and 18 live chat logs). Measured: a steady copilot scan, a copilot scan that redoes its folder
//   search, and a windsurf scan over the same folders.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "platform/clock.h"
#include "platform/fakes/fake_clock.h"
#include "probes/copilot.h"
#include "probes/cursor.h"
#include "probes/probe_db.h"
#include "probes/workspace_db.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace kestrum::probes;

constexpr int kComposers = 3000;
constexpr int kRecentComposers = 50;
constexpr int kEntriesPerComposer = 1000;
constexpr std::size_t kDocumentBytes = 100 * 1024;
constexpr int kWorkspaces = 300;
constexpr int kLogsPerWorkspace = 18;

std::string id8(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(n) * 2654435761u);
  return buf;
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::cerr << "sqlite: " << (err ? err : "?") << " in " << sql << "\n";
    std::abort();
  }
}

struct Data {
  fs::path root;
  fs::path global_db;
  fs::path code_user;  // .config/Code/User
  kestrum::platform::FakeClock clock;
  std::uint64_t now_ms = 0;
  std::uintmax_t db_bytes = 0;

  Data() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("kestrum-editorprobes-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    build_fanout();
    // The clock stands a little after the fan-out's files; the large database, written after it,
    // may end up later than the clock, which still counts as written lately.
    const kestrum::platform::WallTime real = kestrum::platform::system_clock().wall_now();
    clock.set_wall(kestrum::platform::WallTime{real.sec + 10, 0});
    now_ms = static_cast<std::uint64_t>(real.sec + 10) * 1000;
    build_cursor();
  }
  ~Data() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void build_cursor() {
    global_db = root / "Cursor" / "User" / "globalStorage" / "state.vscdb";
    fs::create_directories(global_db.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(global_db.c_str(), &db);
    exec(db, "PRAGMA journal_mode=OFF");
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
    exec(db, "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)");
    exec(db, "BEGIN");
    sqlite3_stmt* put = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cursorDiskKV (key, value) VALUES (?1, ?2)", -1, &put, nullptr);
    auto insert = [&](const std::string& key, const std::string& value) {
      sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      sqlite3_bind_text(put, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
      sqlite3_step(put);
      sqlite3_reset(put);
    };

    static const char* const kWords[] = {"refactor", "the", "atlasweb", "handler", "tests", "nimbusapi", "retry", "fix"};
    json all = json::array();
    for (int c = 0; c < kComposers; ++c) {
      const std::string cid = id8(c);
      const bool recent = c % (kComposers / kRecentComposers) == 0;
      const std::uint64_t updated = recent ? now_ms - 60000 - static_cast<std::uint64_t>(c) : now_ms - 86400000ULL * 3;
      all.push_back({{"composerId", cid}, {"lastUpdatedAt", updated}, {"name", "chat " + std::to_string(c)}});

      std::string headers;
      headers.reserve(kEntriesPerComposer * 40);
      for (int b = 0; b < kEntriesPerComposer; ++b) {
        const std::string bid = id8(c * kEntriesPerComposer + b);
        headers += b == 0 ? "" : ",";
        headers += R"({"bubbleId":")" + bid + R"(","type":)" + (b % 2 == 0 ? "1" : "2") + "}";
        insert("bubbleId:" + cid + ":" + bid,
               std::string(R"({"text":")") + kWords[(c + b) % 8] + " " + kWords[b % 8] + R"(","type":)" +
                   (b % 2 == 0 ? "1" : "2") + "}");
      }
      std::string doc = R"({"composerId":")" + cid + R"(","lastUpdatedAt":)" + std::to_string(updated) +
                        R"(,"status":"completed","fullConversationHeadersOnly":[)" + headers + R"(],"context":")";
      doc += std::string(kDocumentBytes > doc.size() + 2 ? kDocumentBytes - doc.size() - 2 : 0, 'x');
      doc += "\"}";
      insert("composerData:" + cid, doc);
    }
    sqlite3_finalize(put);
    const std::string list = json{{"allComposers", all}}.dump();
    sqlite3_prepare_v2(db, "INSERT INTO ItemTable (key, value) VALUES ('composer.composerHeaders', ?1)", -1, &put,
                       nullptr);
    sqlite3_bind_text(put, 1, list.data(), static_cast<int>(list.size()), SQLITE_STATIC);
    sqlite3_step(put);
    sqlite3_finalize(put);
    exec(db, "COMMIT");
    sqlite3_close(db);
    db_bytes = fs::file_size(global_db);
  }

  void build_fanout() {
    code_user = root / ".config" / "Code" / "User";
    const std::string log_line =
        R"({"kind":2,"k":["requests"],"v":[{"message":{"text":"please look at atlasweb"},"response":[{"value":"done"}]}]})"
        "\n";
    for (int w = 0; w < kWorkspaces; ++w) {
      const fs::path ws = code_user / "workspaceStorage" / id8(w);
      fs::create_directories(ws / "chatSessions");
      std::ofstream(ws / "state.vscdb") << std::string(4096, '\0');
      std::ofstream(ws / "workspace.json") << R"({"folder":"file:///home/ana/project)" << w << "\"}";
      for (int l = 0; l < kLogsPerWorkspace; ++l) {
        std::ofstream out(ws / "chatSessions" / (id8(w * 100 + l) + ".jsonl"));
        for (int i = 0; i < 8; ++i) out << log_line;
      }
    }
  }
};

Data* g_data = nullptr;

std::vector<kestrum::core::ProjectTerms> projects() {
  std::vector<kestrum::core::ProjectTerms> out;
  for (const char* name : {"atlasweb", "nimbusapi", "harbor", "quartzdb", "emberui"}) {
    kestrum::core::ProjectTerms p;
    p.id = name;
    p.name = name;
    out.push_back(std::move(p));
  }
  return out;
}

CursorProbe make_cursor(const ChatProjects& holder) {
  return CursorProbe(g_data->root / "Cursor" / "User" / "workspaceStorage", g_data->global_db, std::nullopt, holder,
                     holder, g_data->clock);
}

void report(benchmark::State& state, const ComposerReadStats& stats, std::size_t samples) {
  std::uint64_t status_ids = 0;
  for (std::size_t n : stats.status_batches) status_ids += n;
  state.counters["status_statements"] = static_cast<double>(stats.status_batches.size());
  state.counters["status_ids"] = static_cast<double>(status_ids);
  state.counters["status_rows"] = static_cast<double>(stats.status_rows);
  state.counters["bubble_statements"] = static_cast<double>(stats.bubble_statements);
  state.counters["bubble_rows"] = static_cast<double>(stats.bubble_rows);
  state.counters["full_scan_steps"] = static_cast<double>(stats.full_scan_steps);
  state.counters["fingerprints"] = static_cast<double>(stats.fingerprints);
  state.counters["full_status_read"] = stats.full_status_read ? 1 : 0;
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["db_MB"] = static_cast<double>(g_data->db_bytes) / 1e6;
}

void BM_CursorComposerScanSteady(benchmark::State& state) {
  ChatProjects holder;
  set_chat_projects(holder, projects());
  CursorProbe probe = make_cursor(holder);
  (void)probe.scan();  // the first sighting reads the newest entry texts; later scans find nothing new
  std::size_t samples = 0;
  for (auto _ : state) {
    auto s = probe.scan();
    samples = s.size();
    benchmark::DoNotOptimize(s);
  }
  report(state, probe.last_composer_read(), samples);
}

// A steady probe whose every scan is a full read (the clock moved on by the full-read interval
// between scans): every document's status read again, as every scan did before the probe kept them.
void BM_CursorComposerScanFullRead(benchmark::State& state) {
  ChatProjects holder;
  set_chat_projects(holder, projects());
  kestrum::platform::FakeClock clock{g_data->clock.wall_now()};
  CursorProbe probe(g_data->root / "Cursor" / "User" / "workspaceStorage", g_data->global_db, std::nullopt, holder,
                    holder, clock);
  (void)probe.scan();
  std::size_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clock.advance(std::chrono::seconds(PROBE_DB_FULL_PASS_SECS));
    clock.set_wall(g_data->clock.wall_now());
    state.ResumeTiming();
    auto s = probe.scan();
    samples = s.size();
    benchmark::DoNotOptimize(s);
  }
  report(state, probe.last_composer_read(), samples);
}

void BM_CursorComposerScanFirst(benchmark::State& state) {
  ChatProjects holder;
  set_chat_projects(holder, projects());
  std::size_t samples = 0;
  ComposerReadStats stats;
  for (auto _ : state) {
    CursorProbe probe = make_cursor(holder);
    auto s = probe.scan();
    samples = s.size();
    stats = probe.last_composer_read();
    benchmark::DoNotOptimize(s);
  }
  report(state, stats, samples);
}

void BM_CopilotScanSteady(benchmark::State& state) {
  ChatProjects holder;
  set_chat_projects(holder, projects());
  CopilotProbe probe({g_data->code_user}, holder, g_data->clock);
  for (int i = 0; i < 3; ++i) (void)probe.scan();  // read, then quiet: logs are listed but not opened
  std::size_t samples = 0;
  for (auto _ : state) {
    auto s = probe.scan();
    samples = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["workspaces"] = kWorkspaces;
  state.counters["logs"] = kWorkspaces * kLogsPerWorkspace;
  state.counters["samples"] = static_cast<double>(samples);
}

void BM_CopilotScanWithFolderSearch(benchmark::State& state) {
  ChatProjects holder;
  set_chat_projects(holder, projects());
  kestrum::platform::FakeClock clock{g_data->clock.wall_now()};
  CopilotProbe probe({g_data->code_user}, holder, clock);
  for (auto _ : state) {
    clock.advance(std::chrono::seconds(LIST_CACHE_SECS));  // every scan redoes the folder search
    clock.set_wall(g_data->clock.wall_now());
    auto s = probe.scan();
    benchmark::DoNotOptimize(s);
  }
  state.counters["workspaces"] = kWorkspaces;
}

void BM_WindsurfScan(benchmark::State& state) {
  WindsurfProbe probe(g_data->code_user / "workspaceStorage", g_data->clock);
  std::size_t samples = 0;
  for (auto _ : state) {
    auto s = probe.scan();
    samples = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["samples"] = static_cast<double>(samples);
}

BENCHMARK(BM_CursorComposerScanSteady)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CursorComposerScanFullRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CursorComposerScanFirst)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CopilotScanSteady)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopilotScanWithFolderSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindsurfScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::cerr << "generating the stores (about 500 MB) ...\n";
  Data data;
  g_data = &data;
  std::cerr << "global state.vscdb: " << data.db_bytes / 1000000 << " MB\n";
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_data = nullptr;
  return 0;
}
