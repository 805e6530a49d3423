// The outbox: push_segment into a full buffer, the push that keeps the outbox on disk (next to
// the push that rewrote the whole spill file, as the outbox was kept before its journal), and the
// spill file of a full outbox (10000 segments with 800 bytes of on-screen text each, 10000 AI
// sessions) written and read back, next to nlohmann-json's parse of the same file.
//
// Bytes written are counted from /proc/self/io: `wchar` (bytes handed to write calls) and
// `write_bytes` (bytes the process sent to the storage layer, page by page).
//
// Pushes into a full buffer log a line each (to a temporary home); run with 2>/dev/null to keep
// the echo off the terminal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/data_dir.h"
#include "core/outbox.h"

namespace {

using kestrum::core::AiSessionOut;
using kestrum::core::Segment;

// On-screen text as a window shows it: lines of words, some punctuation and accented letters.
std::string screen_text(int seed, std::size_t bytes) {
  static const char* const kWords[] = {"build",  "passed", "déjà",   "config", "\"quoted\"", "error:",
                                       "line",   "42",     "résumé", "tab\tstop", "fn",     "main()",
                                       "return", "value",  "naïve",  "—",        "ok",     "src/app.cpp"};
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = static_cast<std::size_t>(seed); out.size() < bytes; ++i) {
    const char* w = kWords[i % std::size(kWords)];
    out += w;
    line += std::char_traits<char>::length(w);
    if (line > 60) {
      out += '\n';
      line = 0;
    } else {
      out += ' ';
    }
  }
  // Cut back to whole characters.
  out.resize(bytes);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Segment `i` starts at second `i` of the day (its own start and application: pushed, it is a new
// segment).
Segment make_segment(int i) {
  Segment s;
  const std::string at = "2026-12-17T" + two_digits(i / 3600 % 24) + ":" + two_digits(i / 60 % 60) + ":";
  s.start = at + two_digits(i % 60) + "." + std::to_string(100 + i % 900) + "+00:00";
  s.end = at + "59.999+00:00";
  s.app_name = i % 3 == 0 ? "Firefox" : "Code";
  s.window_title = "outbox.cpp - kestrum - Visual Editor #" + std::to_string(i);
  if (i % 3 == 0) {
    s.url_host = "docs.example.org";
    s.url_path = "/guide/section-" + std::to_string(i % 40);
  }
  s.idle_sec = static_cast<std::uint64_t>(i % 17);
  s.active_sec = static_cast<std::uint64_t>(i % 61);
  if (i % 5 == 0) s.project_hint = "kestrum";
  s.ocr_text = screen_text(i, 800);
  if (i % 7 == 0) s.screenshot_key = "shots/2026/12/17/" + std::to_string(i) + ".jpg";
  return s;
}

AiSessionOut make_session(int i) {
  AiSessionOut a;
  a.tool = i % 2 == 0 ? "claude-code" : "cursor";
  a.start = "2026-12-17T04:00:00.123+00:00";
  a.end = "2026-12-17T04:30:00.456+00:00";
  a.working_sec = static_cast<std::uint64_t>(1000 + i);
  a.waiting_sec = static_cast<std::uint64_t>(i % 300);
  a.stalled_sec = static_cast<std::uint64_t>(i % 7);
  a.source = "probe";
  a.external_id = "6f1c2a4e-9b0d-4c8e-a7f3-" + std::to_string(100000000000 + i);
  a.project_path = "/home/user/projects/kestrum";
  a.model = "model-large-2";
  a.tokens = static_cast<std::uint64_t>(12345 + i * 17);
  a.cost_usd = 0.0125 * (i % 100);
  if (i % 2 == 0) a.title = "Fix the spill writer";
  if (i % 4 == 0) a.chat_project_id = "proj_" + std::to_string(i % 9);
  return a;
}

const std::vector<Segment>& full_segments() {
  static const std::vector<Segment> v = [] {
    std::vector<Segment> out;
    for (int i = 0; i < 10000; ++i) out.push_back(make_segment(i));
    return out;
  }();
  return v;
}

const std::vector<AiSessionOut>& full_sessions() {
  static const std::vector<AiSessionOut> v = [] {
    std::vector<AiSessionOut> out;
    for (int i = 0; i < 10000; ++i) out.push_back(make_session(i));
    return out;
  }();
  return v;
}

const std::string& spill_text() {
  static const std::string text = kestrum::core::serialize_spill(full_segments(), full_sessions()).bytes;
  return text;
}

// The open segment pushed again: the scan runs to the newest entry, then the text budget.
void BM_PushSegmentReplaceNewest(benchmark::State& state) {
  kestrum::core::SegmentBuffer buffer = kestrum::core::make_segment_buffer();
  buffer->items = full_segments();
  Segment open = buffer->items.back();
  for (auto _ : state) {
    open.idle_sec += 1;
    kestrum::core::push_segment(buffer, open);
  }
}
BENCHMARK(BM_PushSegmentReplaceNewest)->Unit(benchmark::kMicrosecond);

// A new segment into a full buffer: the scan finds nothing, the oldest is dropped (and logged).
void BM_PushSegmentAppendAtCap(benchmark::State& state) {
  kestrum::core::SegmentBuffer buffer = kestrum::core::make_segment_buffer();
  buffer->items = full_segments();
  int next = 10000;
  for (auto _ : state) {
    kestrum::core::push_segment(buffer, make_segment(next++));
  }
}
BENCHMARK(BM_PushSegmentAppendAtCap)->Unit(benchmark::kMicrosecond);

// Bytes this process has written so far.
struct WrittenBytes {
  double handed = 0;   // wchar: to write calls
  double storage = 0;  // write_bytes: to the storage layer
};

WrittenBytes written_so_far() {
  WrittenBytes out;
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") out.handed = value;
    if (key == "write_bytes:") out.storage = value;
  }
  return out;
}

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::size_t record_bytes(const Segment& s) {
  std::string out;
  kestrum::core::json::Writer w(out);
  kestrum::core::json::write_value(w, s);
  return out.size();
}

std::uintmax_t file_size_or_zero(const std::filesystem::path& p) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// An outbox with `waiting` segments and a tenth as many AI sessions buffered, nothing on disk yet.
struct WaitingOutbox {
  kestrum::core::SegmentBuffer buffer = kestrum::core::make_segment_buffer();
  kestrum::core::AiSessionBuffer sessions = kestrum::core::make_ai_session_buffer();
  kestrum::core::InFlightSlot slot = kestrum::core::make_in_flight_slot();

  explicit WaitingOutbox(std::size_t waiting) {
    kestrum::core::remove_spill();
    buffer->items.assign(full_segments().begin(), full_segments().begin() + static_cast<std::ptrdiff_t>(waiting));
    sessions->items.assign(full_sessions().begin(), full_sessions().begin() + static_cast<std::ptrdiff_t>(waiting / 10));
  }
};

// The open segment pushed again and again into `outbox`, whose buffers keep it on disk: CPU and
// time per push, and the bytes each push wrote against the record's own.
void push_open_segment(benchmark::State& state, WaitingOutbox& outbox) {
  Segment open = make_segment(20000);
  kestrum::core::push_segment(outbox.buffer, open);  // the first push writes the whole outbox
  const WrittenBytes before = written_so_far();
  for (auto _ : state) {
    open.idle_sec += 1;
    kestrum::core::push_segment(outbox.buffer, open);
  }
  const WrittenBytes after = written_so_far();
  const double pushes = static_cast<double>(state.iterations());
  const double record = static_cast<double>(record_bytes(open));
  state.counters["record_B"] = record;
  state.counters["written_B_per_push"] = (after.handed - before.handed) / pushes;
  state.counters["x_record"] = (after.handed - before.handed) / pushes / record;
  state.counters["storage_B_per_push"] = (after.storage - before.storage) / pushes;
  state.counters["spill_KB"] =
      static_cast<double>(file_size_or_zero(kestrum::core::data_dir() / "pending-upload.json")) / 1e3;
}

// The desktop's push: the open segment pushed again while the outbox is kept on disk. The argument
// is how many segments wait, with a tenth as many AI sessions: a few while the server answers,
// thousands after hours offline (10000 is the cap: a push replaces the open segment and drops
// nothing). The cost is paid per push: about one per segment closed and one per 20 s of an open
// segment. The iterations are fixed so that each run holds a fold of the journal into a new spill
// file (the first comes after about twice the spill file's size in journal lines); the figures are
// averages over the run, folds included. Compare BM_PushSegmentRewritingAll below.
void BM_PushSegmentKeptOnDisk(benchmark::State& state) {
  WaitingOutbox outbox(static_cast<std::size_t>(state.range(0)));
  kestrum::core::keep_outbox_on_disk(outbox.slot, outbox.buffer, outbox.sessions);
  push_open_segment(state, outbox);
}
BENCHMARK(BM_PushSegmentKeptOnDisk)->Arg(10)->Iterations(600)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PushSegmentKeptOnDisk)->Arg(1000)->Iterations(3000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PushSegmentKeptOnDisk)->Arg(10000)->Iterations(24000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The push as it was before the journal: every push serialised the whole outbox and rewrote
// pending-upload.json (written, flushed to disk, renamed) before it returned.
void BM_PushSegmentRewritingAll(benchmark::State& state) {
  WaitingOutbox outbox(static_cast<std::size_t>(state.range(0)));
  outbox.buffer->after_push = [&](std::span<const Segment>) {
    (void)kestrum::core::persist_outbox(outbox.slot, outbox.buffer, outbox.sessions);
  };
  push_open_segment(state, outbox);
}
BENCHMARK(BM_PushSegmentRewritingAll)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A long time offline: `range(0)` new segments pushed one by one from an empty outbox (an AI
// session after every tenth), kept on disk, then the exit's spill. Counts every byte the run
// wrote, next to the spill file the stop leaves.
template <class Keep>
void grow_outbox(benchmark::State& state, Keep keep) {
  const int pushes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    WaitingOutbox outbox(0);
    keep(outbox);
    const WrittenBytes before = written_so_far();
    const double cpu_before = thread_cpu_seconds();
    double slowest = 0;
    for (int i = 0; i < pushes; ++i) {
      const auto start = std::chrono::steady_clock::now();
      kestrum::core::push_segment(outbox.buffer, make_segment(i));
      if (i % 10 == 9) kestrum::core::push_ai_sessions(outbox.sessions, {make_session(i)});
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double cpu = thread_cpu_seconds() - cpu_before;
    const WrittenBytes pushed = written_so_far();
    // The stop: the whole outbox in the documented file, the journal gone.
    (void)kestrum::core::persist_outbox(outbox.slot, outbox.buffer, outbox.sessions);
    const WrittenBytes stopped = written_so_far();
    const double spill = static_cast<double>(file_size_or_zero(kestrum::core::data_dir() / "pending-upload.json"));
    state.counters["pushes_MB"] = (pushed.handed - before.handed) / 1e6;
    state.counters["final_spill_MB"] = spill / 1e6;
    state.counters["x_spill"] = (pushed.handed - before.handed) / spill;
    state.counters["x_spill_with_stop"] = (stopped.handed - before.handed) / spill;
    state.counters["storage_x_spill"] = (pushed.storage - before.storage) / spill;
    state.counters["cpu_us_per_push"] = cpu / (pushes + pushes / 10) * 1e6;
    state.counters["slowest_push_ms"] = slowest * 1e3;
  }
}

void BM_GrowOutboxKeptOnDisk(benchmark::State& state) {
  grow_outbox(state, [](WaitingOutbox& o) { kestrum::core::keep_outbox_on_disk(o.slot, o.buffer, o.sessions); });
}
BENCHMARK(BM_GrowOutboxKeptOnDisk)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same before the journal, over a tenth of the pushes (each rewrites all that waits).
void BM_GrowOutboxRewritingAll(benchmark::State& state) {
  grow_outbox(state, [](WaitingOutbox& o) {
    o.buffer->after_push = [&o](std::span<const Segment>) { (void)kestrum::core::persist_outbox(o.slot, o.buffer, o.sessions); };
    o.sessions->after_push = [&o](std::span<const AiSessionOut>) {
      (void)kestrum::core::persist_outbox(o.slot, o.buffer, o.sessions);
    };
  });
}
BENCHMARK(BM_GrowOutboxRewritingAll)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpillWrite(benchmark::State& state) {
  const auto& segments = full_segments();
  const auto& sessions = full_sessions();
  for (auto _ : state) {
    kestrum::core::SpillAction action = kestrum::core::serialize_spill(segments, sessions);
    benchmark::DoNotOptimize(action.bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * spill_text().size()));
  state.counters["MB"] = static_cast<double>(spill_text().size()) / 1e6;
}
BENCHMARK(BM_SpillWrite)->Unit(benchmark::kMillisecond);

void BM_SpillRead(benchmark::State& state) {
  const std::string& text = spill_text();
  for (auto _ : state) {
    auto spill = kestrum::core::json::parse<kestrum::core::Spill>(text);
    if (!spill) state.SkipWithError(spill.error_text().c_str());
    benchmark::DoNotOptimize(spill);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SpillRead)->Unit(benchmark::kMillisecond);

// The budget figure: write and read back, against nlohmann's parse below.
void BM_SpillRoundTrip(benchmark::State& state) {
  const auto& segments = full_segments();
  const auto& sessions = full_sessions();
  for (auto _ : state) {
    kestrum::core::SpillAction action = kestrum::core::serialize_spill(segments, sessions);
    auto spill = kestrum::core::json::parse<kestrum::core::Spill>(action.bytes);
    if (!spill) state.SkipWithError(spill.error_text().c_str());
    benchmark::DoNotOptimize(spill);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * spill_text().size()));
}
BENCHMARK(BM_SpillRoundTrip)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseSpill(benchmark::State& state) {
  const std::string& text = spill_text();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseSpill)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The cap messages go to agent.log: keep them in a temporary home, not the user's.
  std::string home = (std::filesystem::temp_directory_path() / "kestrum-bench-XXXXXX").string();
  if (::mkdtemp(home.data()) != nullptr) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
