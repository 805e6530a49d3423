// The session-log probes over generated stores in a temporary folder, with an injected clock:
//
//   1. the first scan of 200 live Claude Code transcripts of 20 MiB each;
//   2. steady scans of the same transcripts, each grown by 100 KiB between scans, without and with a
//      50-project list for chat matching; beside it the line handling alone, simdjson's on-demand
//      parse of the same lines and plain reading of the same bytes, in MB/s;
//   3. one transcript grown by 50 MiB, caught up 1 MiB per scan;
//   4. 2000 project folders of old transcripts: a partial scan lists them and reads nothing, a full
//      rescan reads their metadata;
//   5. 500 unchanged live Codex and Gemini CLI logs: after the quiet scans nothing is opened;
//   6. every session-log reader's line path (claude-code, codex, pi, gemini-cli, claude-desktop,
//      copilot, cursor transcripts) on its own tool's ordinary lines, on a 1 MiB line of small
//      values and on a 1 MiB line of pasted text, beside the tree form every line was read with
//      before and simdjson's on-demand parse of the same bytes pulling the same members.
//
// Each scenario reports per scan the bytes read, files opened and metadata calls (the probes' own
// counters) and the peak heap above the scan's start (this program counts every allocation). The
// 20 MiB transcripts are sparse: only their last MiB holds lines, which is all a first scan reads.
// The generated store is removed when the program ends.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "probes/chat_match.h"
#include "probes/chat_log.h"
#include "probes/claude_code.h"
#include "probes/claude_desktop.h"
#include "probes/claude_line.h"
#include "probes/codex.h"
#include "probes/copilot.h"
#include "probes/gemini_cli.h"
#include "probes/pi.h"
#include "probes/probe_io.h"
#include "probes/tail_reader.h"
#include "probes/workspace_path.h"

// ---- heap accounting --------------------------------------------------------------------------

namespace {

std::atomic<std::int64_t> g_heap_now{0};
std::atomic<std::int64_t> g_heap_peak{0};

constexpr std::size_t kHeader = 16;  // keeps the caller's block 16-byte aligned

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const std::int64_t now =
      g_heap_now.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed) + static_cast<std::int64_t>(n);
  std::int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - kHeader;
  g_heap_now.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(base)), std::memory_order_relaxed);
  std::free(base);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

namespace fs = std::filesystem;
using namespace kestrum;
using namespace kestrum::probes;

// The heap high-water mark from now on, above the current use.
struct HeapWatch {
  std::int64_t base = g_heap_now.load();
  HeapWatch() { g_heap_peak.store(base); }
  double peak_mib() const { return static_cast<double>(g_heap_peak.load() - base) / (1024.0 * 1024.0); }
};

// ---- the generated store ------------------------------------------------------------------------

constexpr int kFiles = 200;
constexpr std::uint64_t kFileBytes = 20ull << 20;
constexpr std::uint64_t kGrowth = 100 * 1024;
constexpr int kProjects = 50;

// The store's clock: the wall clock a second ahead of the real one (so fresh writes are a moment
// old), set again at each tick; the monotonic clock moves only when a benchmark says so.
void tick(platform::FakeClock& clock, std::chrono::seconds monotonic_step) {
  clock.advance(monotonic_step);
  platform::WallTime t = platform::system_clock().wall_now();
  t.sec += 1;
  clock.set_wall(t);
}

const char* const kWords[] = {"the",     "handler", "returns", "a",       "timeout",   "when",       "upstream", "is",
                              "slow",    "so",      "we",      "retry",   "with",      "backoff",    "and",      "log",
                              "context", "for",     "each",    "request", "caf\u00e9", "na\u00efve", "\u2014",   "ok"};
const char* const kProjectWords[] = {"atlas", "nimbus", "harbor", "quartz", "ember",  "delta", "orbit",  "cedar",
                                     "lumen", "pixel",  "vertex", "summit", "falcon", "prism", "tundra", "zephyr"};

// Chat-like text of at least `chars` bytes as the content of a JSON string: words, with escapes
// now and then when `escapes`, and now and then a project's name.
std::string chat_words(std::mt19937& rng, std::size_t chars, bool escapes) {
  std::string s;
  while (s.size() < chars) {
    s += kWords[rng() % std::size(kWords)];
    const unsigned r = rng() % 40;
    if (escapes && r == 0)
      s += "\\n";
    else if (escapes && r == 1)
      s += "\\\"quoted\\\"";
    else if (r == 2)
      s += " working on " + std::string(kProjectWords[rng() % std::size(kProjectWords)]) + "-" +
           kProjectWords[rng() % std::size(kProjectWords)] + std::to_string(rng() % kProjects);
    s += ' ';
  }
  return s;
}

class LineGen {
 public:
  LineGen(std::string cwd, std::uint32_t seed) : cwd_(std::move(cwd)), rng_(seed) {}

  // Appends lines until `out` has grown by at least `bytes`.
  void fill(std::string& out, std::size_t bytes) {
    const std::size_t target = out.size() + bytes;
    while (out.size() < target) line(out);
  }

 private:
  std::string words(std::size_t chars, bool escapes) { return chat_words(rng_, chars, escapes); }
  std::string uuid() {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(rng_()),
                  static_cast<unsigned>(rng_() & 0xffff), static_cast<unsigned>(rng_() & 0xfff),
                  static_cast<unsigned>(rng_() & 0xfff), static_cast<unsigned long long>(rng_()) * 7919ull);
    return buf;
  }
  std::string head(const char* type) {
    return R"({"parentUuid":")" + uuid() + R"(","isSidechain":false,"userType":"external","cwd":")" + cwd_ +
           R"(","sessionId":"5b0c2f4e-8a31-4c7d-9e15-3f6a2b8d1c04","version":"1.0.72","gitBranch":"main","type":")" +
           type + "\",";
  }
  void line(std::string& out) {
    const unsigned kind = step_++ % 7;
    if (kind == 0) {
      out += head("user") + R"("message":{"role":"user","content":")" + words(100 + rng_() % 300, true) +
             R"("},"uuid":")" + uuid() +
             R"(","timestamp":"2025-06-01T10:00:00.000Z"})"
             "\n";
    } else if (kind % 2 == 1) {
      const std::string file = cwd_ + "/src/mod_" + std::to_string(rng_() % 40) + ".rs";
      out +=
          head("assistant") + R"("message":{"id":"msg_01)" + std::to_string(rng_()) +
          R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"text","text":")" +
          words(150 + rng_() % 600, true) + R"("},{"type":"tool_use","id":"toolu_)" + std::to_string(rng_()) +
          R"(","name":"Read","input":{"file_path":")" + file +
          R"("}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":)" +
          std::to_string(rng_() % 5000) + R"(,"cache_read_input_tokens":)" + std::to_string(rng_() % 90000) +
          R"(,"output_tokens":)" + std::to_string(rng_() % 900) + R"(,"service_tier":"standard"}},"costUSD":0.0)" +
          std::to_string(rng_() % 999) + R"(,"requestId":"req_)" + std::to_string(rng_()) + R"(","uuid":")" + uuid() +
          R"(","timestamp":"2025-06-01T10:00:01.000Z"})"
          "\n";
    } else {
      const std::string body = words(800 + rng_() % 5000, true);
      out += head("user") + R"("message":{"role":"user","content":[{"tool_use_id":"toolu_)" + std::to_string(rng_()) +
             R"(","type":"tool_result","content":")" + body + R"("}]},"uuid":")" + uuid() +
             R"(","timestamp":"2025-06-01T10:00:02.000Z","toolUseResult":{"type":"text","file":{"filePath":")" + cwd_ +
             R"(/src/lib.rs","content":")" + body +
             R"(","numLines":120,"startLine":1,"totalLines":120}}})"
             "\n";
    }
  }

  std::string cwd_;
  std::mt19937 rng_;
  unsigned step_ = 0;
};

void append_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<core::ProjectTerms> bench_projects() {
  std::vector<core::ProjectTerms> out;
  for (int i = 0; i < kProjects; ++i) {
    core::ProjectTerms p;
    const std::string a = kProjectWords[i % std::size(kProjectWords)];
    const std::string b = kProjectWords[(i * 7 + 3) % std::size(kProjectWords)];
    p.id = "prj_" + std::to_string(i);
    p.name = a + "-" + b + std::to_string(i);
    p.keywords = {a + " " + b + " app", b + "_svc" + std::to_string(i)};
    p.title_terms = {"The " + a + " " + b + " dashboard"};
    p.personal = i % 9 == 0;
    out.push_back(std::move(p));
  }
  return out;
}

// Everything the benchmarks share; made on first use and removed at exit.
struct Store {
  fs::path root;
  platform::FakeClock clock{platform::system_clock().wall_now()};
  platform::FakeEnvironment env;
  fs::path claude_root, codex_root, gemini_root, many_root;
  std::vector<fs::path> transcripts;
  std::vector<std::unique_ptr<LineGen>> gens;
  std::string sample_growth;  // 100 KiB of lines as one scan's growth of one transcript

  Store() {
    root = fs::temp_directory_path() / ("kestrum-logbench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    env.set_profile(root);
    env.set_roaming(root / ".config");
    env.set_local(root);
    claude_root = root / ".claude" / "projects";
    for (int i = 0; i < kFiles; ++i) {
      const fs::path project = root / "src" / ("proj" + std::to_string(i % 20));
      fs::create_directories(project / ".git");
      // The files the transcripts' tool calls name (src/mod_0.rs to src/mod_39.rs), as in a real
      // project: a scan tells them from folders by their folder's listing.
      fs::create_directories(project / "src");
      for (int m = 0; m < 40; ++m) std::ofstream(project / "src" / ("mod_" + std::to_string(m) + ".rs")) << "fn main() {}\n";
      const fs::path folder = claude_root / ("-src-proj" + std::to_string(i % 20));
      fs::create_directories(folder);
      const fs::path file = folder / ("session-" + std::to_string(i) + ".jsonl");
      gens.push_back(std::make_unique<LineGen>(project.string(), 1000u + static_cast<unsigned>(i)));
      { std::ofstream touch(file, std::ios::binary); }
      fs::resize_file(file, kFileBytes - (1u << 20));  // a hole: never read by a first scan
      std::string tail;
      gens.back()->fill(tail, 1u << 20);
      tail.resize(1u << 20);
      const std::size_t last_lf = tail.rfind('\n');
      tail.resize(last_lf + 1);
      tail.append((1u << 20) - tail.size(), ' ');
      tail.back() = '\n';
      append_file(file, tail);
      transcripts.push_back(file);
    }
    LineGen((root / "src" / "proj0").string(), 7).fill(sample_growth, kGrowth);
  }
  ~Store() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Grows every transcript by about 100 KiB of complete lines; returns the bytes added.
  std::uint64_t grow_all() {
    std::uint64_t added = 0;
    for (std::size_t i = 0; i < transcripts.size(); ++i) {
      std::string text;
      gens[i]->fill(text, kGrowth);
      append_file(transcripts[i], text);
      added += text.size();
    }
    return added;
  }
};

Store& store() {
  static Store s;
  return s;
}

void report_io(benchmark::State& state, const ProbeIoCounters& io, double scans) {
  state.counters["bytes_read/scan"] = static_cast<double>(io.bytes_read) / scans;
  state.counters["files_opened/scan"] = static_cast<double>(io.files_opened) / scans;
  state.counters["metadata/scan"] = static_cast<double>(io.metadata_calls) / scans;
  state.counters["listings/scan"] = static_cast<double>(io.folder_listings) / scans;
}

// Times one probe scan per iteration and sums what the scans read and the heap they took. The
// caller pauses timing before `timed` (to prepare the scan untimed) and resumes it afterwards.
class ScanMeter {
 public:
  template <class Scan>
  std::vector<AiSample> timed(benchmark::State& state, Scan&& scan) {
    reset_probe_io_counters();
    HeapWatch heap;
    state.ResumeTiming();
    std::vector<AiSample> samples = scan();
    benchmark::DoNotOptimize(samples);
    state.PauseTiming();
    ++scans_;
    peak_ = std::max(peak_, heap.peak_mib());
    const ProbeIoCounters& c = probe_io_counters();
    io_.bytes_read += c.bytes_read;
    io_.files_opened += c.files_opened;
    io_.metadata_calls += c.metadata_calls;
    io_.folder_listings += c.folder_listings;
    return samples;
  }

  const ProbeIoCounters& io() const { return io_; }

  void report(benchmark::State& state) const {
    report_io(state, io_, static_cast<double>(scans_));
    state.counters["peak_heap_MiB"] = peak_;
  }

 private:
  ProbeIoCounters io_;
  double peak_ = 0;
  std::uint64_t scans_ = 0;
};

// ---- 1. first scan ------------------------------------------------------------------------------

void BM_ClaudeFirstScan(benchmark::State& state) {
  Store& s = store();
  ChatProjects projects;
  ScanMeter meter;
  for (auto _ : state) {
    state.PauseTiming();
    auto probe = std::make_unique<ClaudeCodeProbe>(s.claude_root, projects, s.clock, s.env);
    tick(s.clock, std::chrono::seconds(0));
    auto samples = meter.timed(state, [&] { return probe->scan(); });
    if (samples.size() != kFiles) state.SkipWithError("not every transcript was sampled");
    probe.reset();
    state.ResumeTiming();
  }
  meter.report(state);
}

// ---- 2. steady growth ---------------------------------------------------------------------------

void BM_ClaudeSteadyGrowth(benchmark::State& state) {
  Store& s = store();
  ChatProjects projects;
  if (state.range(0) != 0) set_chat_projects(projects, bench_projects());
  ClaudeCodeProbe probe(s.claude_root, projects, s.clock, s.env);
  tick(s.clock, std::chrono::seconds(0));
  probe.scan();  // first sighting of every transcript
  ScanMeter meter;
  std::uint64_t growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    growth += s.grow_all();
    tick(s.clock, std::chrono::seconds(30));
    (void)meter.timed(state, [&] { return probe.scan(); });
    state.ResumeTiming();
  }
  meter.report(state);
  state.counters["read/growth"] = static_cast<double>(meter.io().bytes_read) / static_cast<double>(growth);
  state.SetBytesProcessed(static_cast<std::int64_t>(meter.io().bytes_read));
}

// The lines of one growth chunk, and the chunk padded for simdjson.
struct Lines {
  std::string bytes;
  std::vector<std::string_view> lines;
  Lines() {
    const std::string& g = store().sample_growth;
    bytes.reserve(g.size() + simdjson::SIMDJSON_PADDING);
    bytes = g;
    std::size_t start = 0;
    while (start < bytes.size()) {
      const std::size_t lf = bytes.find('\n', start);
      lines.emplace_back(bytes.data() + start, lf - start);
      start = lf + 1;
    }
  }
  // The bytes that may be read from the line's start on: the buffer's padding too, as the probe's
  // read window and simdjson's padded views have it.
  std::size_t readable(std::string_view line) const {
    return static_cast<std::size_t>(bytes.data() + bytes.capacity() - line.data());
  }
};

// The claude-code line reader alone (range 0: session reading only; 1: with chat reading).
void BM_LineReader(benchmark::State& state) {
  const Lines l;
  ClaudeLine out;
  for (auto _ : state) {
    for (std::string_view line : l.lines) {
      read_claude_line(line, state.range(0) != 0, out, l.readable(line));
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.bytes.size()));
}

// The probe's whole line handling: reading (with its UTF-8 check), and applying each line to a
// session (folder votes, model, usage; with range 0 = 1 also chat votes against 50 projects). With
// range 1 = 1 one pass is one scan's growth of one transcript, whose tool paths (about 16 distinct
// files per 100 KiB) are checked once in the pass; with 0 the passes share one scan, so the file
// checks are made and what remains is the lines' own cost.
void BM_LineHandling(benchmark::State& state) {
  const Lines l;
  const bool chat = state.range(0) != 0;
  const bool checks = state.range(1) != 0;
  const ChatProjectList list(bench_projects());
  ClaudeSession session;
  session.file.workspace = new_workspace_votes(store().env);
  ClaudeLine out;
  LineSums sums;
  std::optional<ScanFileChecks> shared;
  if (!checks) shared.emplace();
  for (auto _ : state) {
    std::optional<ScanFileChecks> scan;
    if (checks) scan.emplace();
    // Every pass reads the same responses again: forget them so their usage counts each time.
    session.responses.clear();
    std::optional<ChatVoteContext> votes;
    if (chat) votes = ChatVoteContext{&session.file.chat_votes, &list};
    // As the probe reads them: the lines as they are (the reader checks and repairs UTF-8).
    for_each_raw_line(l.bytes, [&](std::string_view line) {
      read_claude_session_line(line, session, votes, out, sums, l.readable(line));
    });
  }
  const std::uint64_t tokens = sums.tokens;
  benchmark::DoNotOptimize(tokens);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.bytes.size()));
}

// simdjson's on-demand parse of the same lines, pulling the same members out.
void BM_SimdjsonOnDemand(benchmark::State& state) {
  const Lines l;
  simdjson::ondemand::parser parser;
  std::uint64_t sink = 0;
  for (auto _ : state) {
    for (std::string_view line : l.lines) {
      const std::size_t room = static_cast<std::size_t>(l.bytes.data() + l.bytes.capacity() - line.data());
      simdjson::padded_string_view view(line.data(), line.size(), room);
      simdjson::ondemand::document doc;
      if (parser.iterate(view).get(doc)) continue;
      simdjson::ondemand::object obj;
      if (doc.get_object().get(obj)) continue;
      for (auto field : obj) {
        std::string_view key;
        if (field.unescaped_key().get(key)) break;
        if (key == "type" || key == "cwd") {
          std::string_view v;
          if (!field.value().get_string().get(v)) sink += v.size();
        } else if (key == "costUSD") {
          double d;
          if (!field.value().get_double().get(d)) sink += static_cast<std::uint64_t>(d);
        } else if (key == "message") {
          simdjson::ondemand::object m;
          if (field.value().get_object().get(m)) continue;
          for (auto mf : m) {
            std::string_view mk;
            if (mf.unescaped_key().get(mk)) break;
            if (mk == "role" || mk == "model") {
              std::string_view v;
              if (!mf.value().get_string().get(v)) sink += v.size();
            } else if (mk == "usage") {
              simdjson::ondemand::object u;
              if (mf.value().get_object().get(u)) continue;
              for (auto uf : u) {
                std::uint64_t n;
                if (!uf.value().get_uint64().get(n)) sink += n;
              }
            } else if (mk == "content") {
              simdjson::ondemand::array items;
              if (mf.value().get_array().get(items)) continue;
              for (auto item : items) {
                simdjson::ondemand::object io;
                if (item.get_object().get(io)) continue;
                for (auto itf : io) {
                  std::string_view ik;
                  if (itf.unescaped_key().get(ik)) break;
                  if (ik == "type" || ik == "text") {
                    std::string_view v;
                    if (!itf.value().get_string().get(v)) sink += v.size();
                  } else if (ik == "input") {
                    simdjson::ondemand::object in;
                    if (itf.value().get_object().get(in)) continue;
                    for (auto inf : in) {
                      std::string_view v;
                      if (!inf.value().get_string().get(v)) sink += v.size();
                    }
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.bytes.size()));
}

// Plain reading of the appended bytes: the tail reader over every transcript's last 100 KiB, and
// nothing done with the lines.
void BM_PlainRead(benchmark::State& state) {
  Store& s = store();
  TailReader reader;
  std::vector<std::uint64_t> sizes;
  for (const fs::path& file : s.transcripts) sizes.push_back(fs::file_size(file));
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < s.transcripts.size(); ++i) {
      auto got = reader.read_complete(s.transcripts[i], sizes[i] - kGrowth);
      if (got) bytes += got->size();
      benchmark::DoNotOptimize(got);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// ---- 3. one transcript grown by 50 MiB ------------------------------------------------------------

void BM_ClaudeCatchUp(benchmark::State& state) {
  Store& s = store();
  const fs::path folder = s.root / ".claude-catchup" / "projects" / "-src-big";
  fs::create_directories(folder);
  const fs::path file = folder / "big.jsonl";
  LineGen gen((s.root / "src" / "proj0").string(), 99);
  {
    std::string text;
    gen.fill(text, 256 * 1024);
    append_file(file, text);
  }
  ChatProjects projects;
  ClaudeCodeProbe probe(folder.parent_path(), projects, s.clock, s.env);
  tick(s.clock, std::chrono::seconds(0));
  probe.scan();
  {
    std::string text;
    gen.fill(text, 50u << 20);
    append_file(file, text);
  }
  ScanMeter meter;
  for (auto _ : state) {
    state.PauseTiming();
    tick(s.clock, std::chrono::seconds(30));
    (void)meter.timed(state, [&] { return probe.scan(); });
    state.ResumeTiming();
  }
  meter.report(state);
  std::error_code ec;
  fs::remove_all(folder.parent_path().parent_path(), ec);
}

// ---- 4. 2000 project folders of old transcripts -------------------------------------------------

void BM_ClaudeManyOldProjects(benchmark::State& state) {
  Store& s = store();
  const fs::path root = s.root / ".claude-many" / "projects";
  if (!fs::exists(root)) {
    for (int i = 0; i < 2000; ++i) {
      const fs::path folder = root / ("-src-old" + std::to_string(i));
      fs::create_directories(folder);
      for (int k = 0; k < 3; ++k) {
        const fs::path f = folder / ("s" + std::to_string(k) + ".jsonl");
        append_file(f, "{\"type\":\"user\"}\n");
        fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(24));
      }
    }
  }
  const bool full = state.range(0) != 0;
  ChatProjects projects;
  ClaudeCodeProbe probe(root, projects, s.clock, s.env);
  tick(s.clock, std::chrono::seconds(0));
  probe.scan();
  ScanMeter meter;
  for (auto _ : state) {
    state.PauseTiming();
    tick(s.clock, std::chrono::seconds(full ? 120 : 0));
    (void)meter.timed(state, [&] { return probe.scan(); });
    state.ResumeTiming();
  }
  meter.report(state);
}

// ---- 5. 500 unchanged live Codex and Gemini CLI logs ---------------------------------------------

template <class P>
void quiet_logs(benchmark::State& state, const fs::path& root, const std::vector<fs::path>& folders) {
  Store& s = store();
  if (!fs::exists(root)) {
    LineGen gen("/src/app", 5);
    std::string text;
    gen.fill(text, 200 * 1024);
    for (int i = 0; i < 500; ++i) {
      const fs::path f =
          folders[static_cast<std::size_t>(i) % folders.size()] / ("log-" + std::to_string(i) + ".jsonl");
      fs::create_directories(f.parent_path());
      append_file(f, text);
    }
  }
  ChatProjects projects;
  P probe(root, projects, s.clock, s.env);
  for (int i = 0; i < 3; ++i) {  // first sighting and the two quiet scans still reported
    tick(s.clock, std::chrono::seconds(30));
    probe.scan();
  }
  ScanMeter meter;
  for (auto _ : state) {
    state.PauseTiming();
    tick(s.clock, std::chrono::seconds(30));
    auto samples = meter.timed(state, [&] { return probe.scan(); });
    if (!samples.empty()) state.SkipWithError("quiet logs were reported");
    state.ResumeTiming();
  }
  meter.report(state);
}

void BM_CodexQuiet(benchmark::State& state) {
  const fs::path root = store().root / ".codex" / "sessions";
  std::vector<fs::path> folders;
  for (int d = 1; d <= 10; ++d) folders.push_back(root / "2025" / "06" / std::to_string(d));
  quiet_logs<CodexProbe>(state, root, folders);
}

void BM_GeminiQuiet(benchmark::State& state) {
  const fs::path root = store().root / ".gemini" / "tmp";
  std::vector<fs::path> folders;
  for (int d = 0; d < 10; ++d) folders.push_back(root / ("hash" + std::to_string(d)) / "chats");
  quiet_logs<GeminiCliProbe>(state, root, folders);
}

// ---- each reader's line path ---------------------------------------------------------------------

// Lines of each tool's logs, three shapes: about 100 KiB of ordinary lines; a 1 MiB line of many
// small values (an array of numbers where a message's content stands); a 1 MiB line of tool output
// pasted into the session as text. The whole is padded for simdjson, as the probes' read window is.
struct ToolLines {
  std::string bytes;
  std::vector<std::string_view> lines;

  explicit ToolLines(std::string text) {
    bytes.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    bytes = std::move(text);
    for_each_raw_line(bytes, [this](std::string_view line) { lines.push_back(line); });
  }
  std::size_t readable(std::string_view line) const {
    return static_cast<std::size_t>(bytes.data() + bytes.capacity() - line.data());
  }
};

// Appends lines made by `line` until about 100 KiB are there.
template <class Line>
std::string ordinary_lines(Line&& line) {
  std::mt19937 rng(2024);
  std::string out;
  for (unsigned step = 0; out.size() < kGrowth; ++step) out += line(rng, step) + "\n";
  return out;
}

std::string n(std::mt19937& rng, unsigned mod) { return std::to_string(rng() % mod); }

std::string codex_lines() {
  return ordinary_lines([](std::mt19937& rng, unsigned step) -> std::string {
    switch (step % 6) {
      case 0:
        return R"({"timestamp":"2025-06-01T10:00:00.000Z","type":"turn_context","payload":{"cwd":"/src/app","approval_policy":"on-request","sandbox_policy":{"mode":"workspace-write"},"model":"gpt-5-codex","effort":"medium","summary":"auto"}})";
      case 1:
        return R"({"timestamp":"2025-06-01T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
               chat_words(rng, 100 + rng() % 400, true) + R"("}]}})";
      case 2:
        return R"({"timestamp":"2025-06-01T10:00:02.000Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"sed -n 1,200p src/mod_)" +
               n(rng, 40) + R"(.rs\"],\"workdir\":\"/src/app\"}","call_id":"call_)" + n(rng, 100000) + R"("}})";
      case 3:
        return R"({"timestamp":"2025-06-01T10:00:03.000Z","type":"response_item","payload":{"type":"function_call_output","call_id":"call_1","output":"{\"output\":\")" +
               chat_words(rng, 800 + rng() % 5000, false) + R"(\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.1}}"}})";
      case 4:
        return R"({"timestamp":"2025-06-01T10:00:04.000Z","type":"event_msg","payload":{"type":"agent_message","message":")" +
               chat_words(rng, 150 + rng() % 600, true) + R"("}})";
      default:
        return R"({"timestamp":"2025-06-01T10:00:05.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
               n(rng, 90000) + R"(,"cached_input_tokens":)" + n(rng, 9000) + R"(,"output_tokens":)" + n(rng, 900) +
               R"(,"total_tokens":)" + n(rng, 99999) + R"(}}}})";
    }
  });
}

std::string pi_lines() {
  return ordinary_lines([](std::mt19937& rng, unsigned step) -> std::string {
    const std::string head = R"({"type":"message","id":"m)" + n(rng, 100000) + R"(","timestamp":"2025-06-01T10:00:01.000Z",)";
    switch (step % 3) {
      case 0:
        return head + R"("message":{"role":"user","content":[{"type":"text","text":")" + chat_words(rng, 100 + rng() % 400, true) +
               R"("}],"timestamp":1748772001000}})";
      case 1:
        return head + R"("message":{"role":"assistant","content":[{"type":"text","text":")" + chat_words(rng, 150 + rng() % 600, true) +
               R"("},{"type":"toolCall","id":"t1","name":"read","arguments":{"path":"/src/app/src/mod_)" + n(rng, 40) +
               R"(.rs"}}],"api":"anthropic-messages","provider":"anthropic","model":"claude-sonnet-4-5","usage":{"input":4,"output":)" +
               n(rng, 900) + R"(,"cacheRead":)" + n(rng, 90000) + R"(,"cacheWrite":0,"totalTokens":)" + n(rng, 99999) +
               R"(,"cost":{"input":0.001,"output":0.002,"cacheRead":0.003,"cacheWrite":0,"total":0.006}},"stopReason":"toolUse","timestamp":1748772002000}})";
      default:
        return head + R"("message":{"role":"toolResult","toolCallId":"t1","toolName":"read","content":[{"type":"text","text":")" +
               chat_words(rng, 800 + rng() % 5000, true) + R"("}],"isError":false,"timestamp":1748772003000}})";
    }
  });
}

std::string gemini_lines() {
  return ordinary_lines([](std::mt19937& rng, unsigned step) -> std::string {
    const bool user = step % 2 == 0;
    return R"({"id":"g)" + n(rng, 100000) + R"(","timestamp":"2025-06-01T10:00:01.000Z","type":")" + (user ? "user" : "gemini") +
           R"(","content":[{"text":")" + chat_words(rng, user ? 100 + rng() % 400 : 400 + rng() % 4000, true) + R"("}]})";
  });
}

std::string desktop_lines() {
  return ordinary_lines([](std::mt19937& rng, unsigned step) -> std::string {
    const bool user = step % 2 == 0;
    return R"({"type":")" + std::string(user ? "user" : "assistant") + R"(","uuid":"u)" + n(rng, 100000) +
           R"(","message":{"role":")" + (user ? "user" : "assistant") + R"(","content":[{"type":"text","text":")" +
           chat_words(rng, user ? 100 + rng() % 400 : 400 + rng() % 4000, true) + R"("}]},"timestamp":"2025-06-01T10:00:01.000Z"})";
  });
}

std::string copilot_lines() {
  return ordinary_lines([](std::mt19937& rng, unsigned step) -> std::string {
    switch (step % 4) {
      case 0:
        return R"({"type":"user.message","data":{"content":")" + chat_words(rng, 100 + rng() % 400, true) +
               R"(","attachments":[]},"id":"e1","timestamp":"2025-06-01T10:00:01.000Z"})";
      case 1:
        return R"({"type":"assistant.message","data":{"content":")" + chat_words(rng, 400 + rng() % 4000, true) +
               R"(","toolRequests":[]},"id":"e2","timestamp":"2025-06-01T10:00:02.000Z"})";
      case 2:
        return R"({"kind":1,"k":["requests",)" + n(rng, 10) + R"(,"message"],"v":{"text":")" + chat_words(rng, 100 + rng() % 400, true) +
               R"(","parts":[{"kind":"text","text":"x"}]}})";
      default:
        return R"({"kind":2,"k":["requests",)" + n(rng, 10) + R"(,"response"],"v":[{"value":")" +
               chat_words(rng, 400 + rng() % 4000, true) + R"(","supportThemeIcons":false},{"kind":"toolInvocationSerialized","invocationMessage":"Reading file"}]})";
    }
  });
}

std::string cursor_lines() {
  return ordinary_lines([](std::mt19937& rng, unsigned step) -> std::string {
    const bool user = step % 2 == 0;
    return R"({"role":")" + std::string(user ? "user" : "assistant") + R"(","message":{"content":[{"type":"text","text":")" +
           chat_words(rng, user ? 100 + rng() % 400 : 400 + rng() % 4000, true) + R"("}]}})";
  });
}

// A line of `head`, then `fill` repeated to about 1 MiB, then `tail`.
std::string long_line(const std::string& head, const std::string& fill, const std::string& last,
                      const std::string& tail) {
  std::string line = head;
  while (line.size() + fill.size() + last.size() + tail.size() < (1u << 20)) line += fill;
  return line + last + tail + "\n";
}

// The 1 MiB line of many small values.
std::string values_line() { return long_line(R"({"type":"message","message":{"content":[)", "1,", "1", "]}}"); }

// Tool output pasted as 1 MiB of text, in each tool's own line.
std::string pasted(const std::string& head, const std::string& tail) {
  std::mt19937 rng(77);
  return long_line(head, chat_words(rng, 64 * 1024, true), "", tail);
}

// What simdjson's on-demand parse pulls out of a line: members by key ("*": any key), each a
// string or number, or an object or array whose members are pulled in turn (an array's elements
// with the same members).
struct Pull {
  std::string_view key;
  std::vector<Pull> members;
};

void pull(simdjson::ondemand::value value, const std::vector<Pull>& members, std::uint64_t& sink) {
  simdjson::ondemand::json_type type;
  if (value.type().get(type)) return;
  switch (type) {
    case simdjson::ondemand::json_type::object: {
      simdjson::ondemand::object object;
      if (value.get_object().get(object)) return;
      for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return;
        for (const Pull& m : members) {
          if (m.key == key || m.key == "*") {
            pull(field.value(), m.members, sink);
            break;
          }
        }
      }
      return;
    }
    case simdjson::ondemand::json_type::array: {
      simdjson::ondemand::array array;
      if (value.get_array().get(array)) return;
      for (auto element : array) {
        simdjson::ondemand::value v;
        if (element.get(v)) return;
        pull(v, members, sink);
      }
      return;
    }
    case simdjson::ondemand::json_type::string: {
      std::string_view text;
      if (!value.get_string().get(text)) sink += text.size();
      return;
    }
    case simdjson::ondemand::json_type::number: {
      double d = 0;
      if (!value.get_double().get(d)) sink += static_cast<std::uint64_t>(d);
      return;
    }
    default:
      return;
  }
}

const std::vector<Pull> kChatTexts = {{"type", {}}, {"text", {}}, {"thought", {}}};
const std::vector<Pull> kPathArgs = {{"file_path", {}}, {"path", {}}, {"notebook_path", {}}, {"workdir", {}}, {"cwd", {}}};

// Sinks for the readers' results.
ClaudeLine g_claude;
ChatVotes g_votes;

void take(const std::optional<ParsedChatLine>& line, std::uint64_t& sink) {
  if (line) sink += line->role.value_or("").size() + line->tool_paths.size() + line->tokens;
}

// With a vote context that has no project list, the readers take the chat texts out as for chat
// matching, which itself (lower-casing, term search) is not measured here.
const ChatVoteContext kTextsOnly{&g_votes, nullptr};

struct BenchReader {
  const char* name;
  void (*line_path)(std::string_view line, std::size_t readable, std::uint64_t& sink);
  void (*tree)(std::string_view line, std::uint64_t& sink);
  std::vector<Pull> members;
  std::string (*ordinary)();
  std::string (*pasted)();
};

const BenchReader kBenchReaders[] = {
    {"claude-code",
     [](std::string_view line, std::size_t readable, std::uint64_t& sink) {
       read_claude_line(line, true, g_claude, readable);
       sink += g_claude.tokens + g_claude.chat_texts.size();
     },
     [](std::string_view line, std::uint64_t& sink) {
       read_claude_line_tree(line, true, g_claude);
       sink += g_claude.tokens + g_claude.chat_texts.size();
     },
     {{"type", {}}, {"cwd", {}}, {"costUSD", {}}, {"requestId", {}},
      {"message", {{"role", {}}, {"model", {}}, {"id", {}}, {"usage", {{"*", {}}}},
                   {"content", {{"type", {}}, {"text", {}}, {"thought", {}}, {"input", kPathArgs}}}}}},
     [] { return store().sample_growth; },
     [] {
       return pasted(R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":")",
                     R"("}]},"uuid":"u1"})");
     }},
    {"codex",
     [](std::string_view line, std::size_t readable, std::uint64_t& sink) {
       take(parse_codex_line(line, kTextsOnly, readable), sink);
     },
     [](std::string_view line, std::uint64_t& sink) { take(parse_codex_line_tree(line, kTextsOnly), sink); },
     {{"type", {}}, {"cwd", {}}, {"model", {}},
      {"payload", {{"type", {}}, {"role", {}}, {"message", {}}, {"cwd", {}}, {"model", {}}, {"arguments", {}}}}},
     codex_lines,
     [] {
       return pasted(R"({"timestamp":"t","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":")",
                     R"("}})");
     }},
    {"pi",
     [](std::string_view line, std::size_t readable, std::uint64_t& sink) {
       take(parse_pi_line(line, kTextsOnly, readable), sink);
     },
     [](std::string_view line, std::uint64_t& sink) { take(parse_pi_line_tree(line, kTextsOnly), sink); },
     {{"type", {}}, {"cwd", {}}, {"model", {}},
      {"message", {{"role", {}}, {"model", {}}, {"usage", {{"totalTokens", {}}, {"cost", {{"total", {}}}}}},
                   {"content", {{"type", {}}, {"text", {}}, {"thought", {}}, {"arguments", kPathArgs}}}}}},
     pi_lines,
     [] {
       return pasted(R"({"type":"message","id":"m1","message":{"role":"toolResult","toolCallId":"t1","content":[{"type":"text","text":")",
                     R"("}],"isError":false}})");
     }},
    {"gemini-cli",
     [](std::string_view line, std::size_t readable, std::uint64_t& sink) {
       take(parse_gemini_line(line, kTextsOnly, readable), sink);
     },
     [](std::string_view line, std::uint64_t& sink) { take(parse_gemini_line_tree(line, kTextsOnly), sink); },
     {{"type", {}}, {"content", kChatTexts}},
     gemini_lines,
     [] { return pasted(R"({"id":"g1","type":"user","content":[{"text":")", R"("}]})"); }},
    {"claude-desktop",
     [](std::string_view line, std::size_t readable, std::uint64_t& sink) {
       take(parse_claude_desktop_line(line, kTextsOnly, readable), sink);
     },
     [](std::string_view line, std::uint64_t& sink) { take(parse_claude_desktop_line_tree(line, kTextsOnly), sink); },
     {{"type", {}}, {"role", {}}, {"content", kChatTexts}, {"message", {{"content", kChatTexts}}}},
     desktop_lines,
     [] { return pasted(R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":")", R"("}]}})"); }},
    {"copilot",
     [](std::string_view line, std::size_t readable, std::uint64_t& sink) {
       take(parse_copilot_line(line, kTextsOnly, readable), sink);
     },
     [](std::string_view line, std::uint64_t& sink) { take(parse_copilot_line_tree(line, kTextsOnly), sink); },
     {{"type", {}}, {"kind", {}}, {"k", {}}, {"data", {{"content", {}}}},
      {"v", {{"text", {}}, {"kind", {}}, {"value", {}},
             {"requests", {{"message", {{"text", {}}}}, {"response", {{"kind", {}}, {"value", {}}}}}},
             {"message", {{"text", {}}}}, {"response", {{"kind", {}}, {"value", {}}}}}}},
     copilot_lines,
     [] { return pasted(R"({"type":"user.message","data":{"content":")", R"(","attachments":[]}})"); }},
    {"cursor",
     [](std::string_view line, std::size_t readable, std::uint64_t& sink) {
       take(parse_chat_line(line, kTextsOnly, readable), sink);
     },
     [](std::string_view line, std::uint64_t& sink) { take(parse_chat_line_tree(line, kTextsOnly), sink); },
     {{"role", {}}, {"message", {{"content", kChatTexts}}}},
     cursor_lines,
     [] { return pasted(R"({"role":"user","message":{"content":[{"type":"text","text":")", R"("}]}})"); }},
};

const char* const kShapeNames[] = {"ordinary lines", "1 MiB of small values", "1 MiB of pasted text"};
const char* const kPathNames[] = {"line path", "tree (before)", "simdjson on-demand"};

const ToolLines& tool_lines(std::size_t reader, std::size_t shape) {
  static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<ToolLines>> made;
  std::unique_ptr<ToolLines>& lines = made[{reader, shape}];
  if (!lines) {
    const BenchReader& r = kBenchReaders[reader];
    lines = std::make_unique<ToolLines>(shape == 0 ? r.ordinary() : shape == 1 ? values_line() : r.pasted());
  }
  return *lines;
}

// One reader's lines of one shape through its line path, through the tree as every line was read
// before (claude-code: its tree's pull reader, which read lines over 64 KiB), and through
// simdjson's on-demand parse pulling the same members. Reports the peak heap above the start.
void BM_ReaderLines(benchmark::State& state) {
  const auto reader = static_cast<std::size_t>(state.range(0));
  const auto shape = static_cast<std::size_t>(state.range(1));
  const auto path = state.range(2);
  const BenchReader& r = kBenchReaders[reader];
  const ToolLines& l = tool_lines(reader, shape);
  simdjson::ondemand::parser parser;
  std::uint64_t sink = 0;
  NewLineReader().end_scan();  // as after a scan: the line parser back to its ordinary size
  HeapWatch heap;
  for (auto _ : state) {
    for (std::string_view line : l.lines) {
      if (path == 0) {
        r.line_path(line, l.readable(line), sink);
      } else if (path == 1) {
        r.tree(line, sink);
      } else {
        simdjson::ondemand::document doc;
        simdjson::ondemand::value root;
        if (parser.iterate(simdjson::padded_string_view(line.data(), line.size(), l.readable(line))).get(doc) ||
            doc.get_value().get(root)) {
          continue;
        }
        pull(root, r.members, sink);
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.counters["peak_heap_MiB"] = heap.peak_mib();
  state.SetLabel(std::string(r.name) + ", " + kShapeNames[shape] + ", " + kPathNames[path]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.bytes.size()));
}

// ---- hostile lines ------------------------------------------------------------------------------

// One read window (1 MiB) of a hostile line through every line reader: the peak heap the readers
// take beside the window. Range 0: nested arrays; 1: one long string; 2: many small values.
void BM_HostileLine(benchmark::State& state) {
  std::string line;
  const std::size_t n = 1u << 20;
  if (state.range(0) == 0)
    line.assign(n, '[');
  else if (state.range(0) == 1)
    line = "{\"type\":\"user\",\"content\":\"" + std::string(n - 40, 'a') + "\"}";
  else {
    line = "{\"type\":\"message\",\"message\":{\"content\":[";
    while (line.size() < n - 8) line += "1,";
    line += "1]}}";
  }
  const ChatProjectList list(bench_projects());
  ChatVotes votes;
  ClaudeLine out;
  double peak = 0;
  for (auto _ : state) {
    HeapWatch heap;
    read_claude_line(line, true, out);
    benchmark::DoNotOptimize(parse_codex_line(line, ChatVoteContext{&votes, &list}));
    benchmark::DoNotOptimize(parse_pi_line(line, ChatVoteContext{&votes, &list}));
    benchmark::DoNotOptimize(parse_gemini_line(line, ChatVoteContext{&votes, &list}));
    peak = std::max(peak, heap.peak_mib());
  }
  state.counters["peak_heap_MiB"] = peak;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size() * 4));
}

}  // namespace

BENCHMARK(BM_HostileLine)->ArgName("shape")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaudeFirstScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ClaudeSteadyGrowth)->ArgName("projects")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LineReader)->ArgName("chat")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineHandling)
    ->ArgNames({"chat", "checks"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SimdjsonOnDemand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReaderLines)
    ->ArgNames({"reader", "shape", "path"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int reader = 0; reader < static_cast<int>(std::size(kBenchReaders)); ++reader) {
        for (int shape = 0; shape < 3; ++shape) {
          for (int path = 0; path < 3; ++path) b->Args({reader, shape, path});
        }
      }
    })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaudeCatchUp)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ClaudeManyOldProjects)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodexQuiet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeminiQuiet)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
