// The outbox: push_segment into a full buffer, the push that keeps the outbox on disk, and the
// spill file of a full outbox (10000
// segments with 800 bytes of on-screen text each, 10000 AI sessions) written and read back, next
// to nlohmann-json's parse of the same file.
//
// Pushes into a full buffer log a line each (to a temporary home); run with 2>/dev/null to keep
// the echo off the terminal.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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

Segment make_segment(int i) {
  Segment s;
  const std::string t = std::to_string(10 + i % 50);
  s.start = "2026-12-17T0" + std::to_string(i % 10) + ":05:" + t + "." + std::to_string(100 + i % 900) + "+00:00";
  s.end = "2026-12-17T0" + std::to_string(i % 10) + ":06:" + t + "+00:00";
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

// The desktop's push: the open segment pushed again while the outbox is kept on disk, so each
// push rewrites pending-upload.json (serialised, written, flushed to disk, renamed) before it
// returns. The argument is how many segments wait, with a tenth as many AI sessions: a few while
// the server answers, thousands after hours offline (9000 stays below the cap, so no push drops
// one). The cost is paid per push: about one per segment closed and one per 20 s of an open
// segment.
void BM_PushSegmentKeptOnDisk(benchmark::State& state) {
  const auto waiting = static_cast<std::size_t>(state.range(0));
  kestrum::core::SegmentBuffer buffer = kestrum::core::make_segment_buffer();
  kestrum::core::AiSessionBuffer sessions = kestrum::core::make_ai_session_buffer();
  kestrum::core::InFlightSlot slot = kestrum::core::make_in_flight_slot();
  buffer->items.assign(full_segments().begin(), full_segments().begin() + static_cast<std::ptrdiff_t>(waiting));
  sessions->items.assign(full_sessions().begin(), full_sessions().begin() + static_cast<std::ptrdiff_t>(waiting / 10));
  kestrum::core::keep_outbox_on_disk(slot, buffer, sessions);
  Segment open = make_segment(20000);
  for (auto _ : state) {
    open.idle_sec += 1;
    kestrum::core::push_segment(buffer, open);
  }
  state.counters["spill_KB"] = static_cast<double>(
      kestrum::core::serialize_spill(buffer->items, sessions->items).bytes.size()) / 1e3;
}
BENCHMARK(BM_PushSegmentKeptOnDisk)->Arg(1)->Arg(20)->Arg(1000)->Arg(9000)->Unit(benchmark::kMillisecond)->UseRealTime();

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
