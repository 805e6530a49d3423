// Reading and writing a 10 MB document of records with the record tables, next to
// nlohmann-json's DOM parse and dump of the same bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"

namespace bench_records {

// Shaped like an activity interval as the agent uploads it.
struct Interval {
  std::string start, end, app_name;
  std::optional<std::string> window_title, url_host;
  std::uint64_t idle_sec = 0;
  std::optional<std::uint64_t> active_sec;
  std::optional<std::string> ocr_text;
  std::optional<double> cost;
};

struct Document {
  std::vector<Interval> items;
};

using kestrum::core::json::field;
using kestrum::core::json::Presence;

const kestrum::core::json::RecordSpec<Interval>& record_spec(std::type_identity<Interval>) {
  static constexpr std::array<kestrum::core::json::FieldSpec<Interval>, 9> fields = {
      field<&Interval::start>("start", Presence::kRequired),
      field<&Interval::end>("end", Presence::kRequired),
      field<&Interval::app_name>("appName", Presence::kRequired),
      field<&Interval::window_title>("windowTitle", Presence::kOptional),
      field<&Interval::url_host>("urlHost", Presence::kOptional),
      field<&Interval::idle_sec>("idleSec", Presence::kRequired),
      field<&Interval::active_sec>("activeSec", Presence::kOptional),
      field<&Interval::ocr_text>("ocrText", Presence::kOptional),
      field<&Interval::cost>("cost", Presence::kOptional),
  };
  static const kestrum::core::json::RecordSpec<Interval> spec{"Interval", fields, 6, true};
  return spec;
}

const kestrum::core::json::RecordSpec<Document>& record_spec(std::type_identity<Document>) {
  static constexpr std::array<kestrum::core::json::FieldSpec<Document>, 1> fields = {
      field<&Document::items>("items", Presence::kRequired),
  };
  static const kestrum::core::json::RecordSpec<Document> spec{"Document", fields, 1, true};
  return spec;
}

}  // namespace bench_records

namespace {

using bench_records::Document;
using bench_records::Interval;

const Document& sample_document() {
  static const Document doc = [] {
    Document d;
    std::string text;
    for (int i = 0; i < 30; ++i) text += "déjà vu \"quoted\" text line " + std::to_string(i) + "\n";
    for (int i = 0; d.items.size() < 9000; ++i) {
      Interval it;
      it.start = "2026-12-17T04:05:" + std::to_string(10 + i % 50) + "+00:00";
      it.end = "2026-12-17T04:06:" + std::to_string(10 + i % 50) + "+00:00";
      it.app_name = "Code";
      it.window_title = "main.cpp - kestrum - Visual Editor " + std::to_string(i);
      if (i % 3 == 0) it.url_host = "example.org";
      it.idle_sec = static_cast<std::uint64_t>(i % 17);
      it.active_sec = static_cast<std::uint64_t>(i % 61);
      it.ocr_text = text;
      it.cost = 0.001 * i;
      d.items.push_back(std::move(it));
    }
    return d;
  }();
  return doc;
}

const std::string& sample_text() {
  static const std::string text = [] {
    std::string out;
    kestrum::core::json::Writer w(out);
    kestrum::core::json::write_value(w, sample_document());
    return out;
  }();
  return text;
}

void BM_RecordRead(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto doc = kestrum::core::json::parse<Document>(text);
    if (!doc) state.SkipWithError(doc.error_text().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_RecordRead)->Unit(benchmark::kMillisecond);

// Reading over the same text without building anything: the reader's raw scanning speed.
void BM_ReaderSkip(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    kestrum::core::json::Reader r(text);
    if (!r.skip_value()) state.SkipWithError(r.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReaderSkip)->Unit(benchmark::kMillisecond);

void BM_NlohmannDomParse(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMillisecond);

void BM_RecordWrite(benchmark::State& state) {
  const Document& doc = sample_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(128);
    kestrum::core::json::Writer w(out);
    kestrum::core::json::write_value(w, doc);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  const auto dom = nlohmann::json::parse(sample_text());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = dom.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
