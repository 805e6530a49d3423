// The headless `run` tick in its steady state: 50 live Claude Code transcripts, each growing by
// 100 KiB of assistant and user lines between ticks, scanned, turned into AI sessions, reported in
// a heartbeat and uploaded (live copies) to a fake device-API server on loopback. One benchmark
// iteration is one tick; the files grow while the timer is paused.
//
// Reported: CPU per tick of the main thread (the loop) and, separately, of the whole process (the
// loop, the heartbeat worker, libcurl, and the fake server answering in the same process, so an
// upper bound), and the resident memory of this process (current and peak; it holds the benchmark
// library and the fake server besides the loop). Run with 2>/dev/null: the loop logs to standard
// error.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "headless/run.h"
#include "headless/updater_key.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "probes/registry.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "sync/device_api.h"

namespace kestrum::headless {
extern const std::string_view UPDATER_PUBLIC_KEY_TEXT = "";
}  // namespace kestrum::headless

namespace {

using namespace kestrum;
using namespace kestrum::headless;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kFiles = 50;
constexpr std::size_t kGrowthBytes = 100 * 1024;

// 100 KiB of a working session: a user turn, then assistant turns with tool use and usage.
std::string growth(const fs::path& project, int file, int tick) {
  std::string out;
  const std::string cwd = R"("cwd":")" + project.string() + R"(")";
  int n = 0;
  while (out.size() < kGrowthBytes) {
    if (n % 6 == 0) {
      out += R"({"type":"user",)" + cwd + R"(,"message":{"role":"user","content":"please look at module )" +
             std::to_string(n) + " of file " + std::to_string(file) + R"( and fix the failing test"}})" "\n";
    } else {
      out += R"({"type":"assistant",)" + cwd +
             R"(,"message":{"role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":")" +
             std::string(700, 'x') + R"("},{"type":"tool_use","name":"Edit","input":{"file_path":")" +
             (project / "src" / "main.cpp").string() +
             R"("}}],"usage":{"input_tokens":12,"output_tokens":85,"cache_creation_input_tokens":)" +
             std::to_string(100 + tick) + R"(,"cache_read_input_tokens":1000}},"costUSD":0.0123})" "\n";
    }
    ++n;
  }
  return out;
}

// Appends to a transcript and dates it at the loop's wall clock, which runs 30 s per tick ahead of
// the real one: the probe keeps transcripts written within the last ten minutes.
void append(const fs::path& path, const std::string& text, const platform::WallTime& when) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const std::chrono::sys_seconds sys{std::chrono::seconds(when.sec)};
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      std::istringstream fields(line.substr(std::string(key).size()));
      std::uint64_t kib = 0;
      fields >> kib;
      return kib;
    }
  }
  return 0;
}

// 50 transcripts in a temporary home (each in a project folder of its own), a paired
// config.json, and the fake server.
struct Setup {
  test::TempHome home;
  test::FakeServer server;
  platform::FakeClock clock{platform::wall_now()};
  platform::FakeEnvironment environment{home.path()};
  std::vector<fs::path> files, projects;
  int tick = 0;

  Setup() {
    server.route("POST", "/api/desktop/heartbeat", test::Reply::json(200, R"({"commands":[]})"));
    server.route("POST", "/api/ingest", test::Reply::json(200, "{}"));
    sync::set_client_kind(sync::HEADLESS_CLIENT_KIND);
    for (int i = 0; i < kFiles; ++i) {
      const fs::path project = home.path() / "work" / ("repo" + std::to_string(i));
      fs::create_directories(project / ".git");
      const fs::path file = home.path() / ".claude" / "projects" / ("-work-repo" + std::to_string(i)) /
                            ("session-" + std::to_string(i) + ".jsonl");
      fs::create_directories(file.parent_path());
      append(file, growth(project, i, 0), clock.wall_now());
      files.push_back(file);
      projects.push_back(project);
    }
    home.write(".config/kestrum/config.json",
               R"({"server_url":"https://kestrum.example.org","device_token":"tok","tracking":true,)"
               R"("screenshots":false,"ocr":false,"privacy_v2":true,"listener_key":"klk_1"})");
  }

  // The next tick: 30 s later, every transcript 100 KiB longer.
  void grow() {
    clock.advance(30s);
    ++tick;
    for (int i = 0; i < kFiles; ++i) append(files[i], growth(projects[i], i, tick), clock.wall_now());
  }
};

void memory_counters(benchmark::State& state) {
  state.counters["rss_kib"] = static_cast<double>(status_kib("VmRSS:"));
  state.counters["peak_rss_kib"] = static_cast<double>(status_kib("VmHWM:"));
}

void BM_RunTick(benchmark::State& state) {
  Setup setup;
  auto stop = std::make_shared<StopRequest>();
  RunEnvironment env{.clock = setup.clock,
                     .environment = setup.environment,
                     .update = UpdateEnvironment{.clock = setup.clock, .environment = setup.environment}};
  env.make_probes = [&](const probes::ChatProjects& p) {
    return probes::default_probes(p, setup.clock, setup.environment);
  };
  env.api_client = [] { return sync::api_http_client(); };
  env.upload_client = []() -> const Result<sync::HttpClient>& { return sync::shared_http_client(); };
  env.update.start_worker = [](UpdateSender, bool) {};
  std::optional<RunState> run = run_startup(env, stop);
  if (!run) {
    state.SkipWithError("start-up refused");
    return;
  }
  run->config.server_url = setup.server.url();
  (void)run_tick(*run, env);  // the first sighting of every transcript

  for (auto _ : state) {
    state.PauseTiming();
    setup.grow();
    state.ResumeTiming();
    benchmark::DoNotOptimize(run_tick(*run, env));
  }
  memory_counters(state);
  state.counters["open_sessions"] = static_cast<double>(run->sessions.tracker.sessions().size());
  state.counters["requests"] = static_cast<double>(setup.server.request_count());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * static_cast<std::int64_t>(kGrowthBytes));
}

// The probe scan alone over the same growth: the share of the tick that is the probes' reading.
void BM_ProbeScanOnly(benchmark::State& state) {
  Setup setup;
  const probes::ChatProjects projects;
  const probes::ProbeList list = probes::default_probes(projects, setup.clock, setup.environment);
  probes::ProbeAvailability availability;
  (void)probes::scan_probes(list, availability);
  std::size_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup.grow();
    state.ResumeTiming();
    samples = probes::scan_probes(list, availability).samples.size();
  }
  memory_counters(state);
  state.counters["samples"] = static_cast<double>(samples);
}

BENCHMARK(BM_RunTick)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_RunTick)->Name("BM_RunTick/process_cpu")->Unit(benchmark::kMillisecond)->Iterations(40)->MeasureProcessCPUTime();
BENCHMARK(BM_ProbeScanOnly)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
