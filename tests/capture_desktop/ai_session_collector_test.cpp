// The AI-session collector driven by tables of ticks: probe, process, screen and web samples in,
// finished upload records and today's AI seconds out.
#include "capture/ai_session_collector.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "core/panic.h"

namespace kestrum::capture {
namespace {

using probes::AiSample;
using probes::SampleState;

constexpr std::int64_t T0 = 1800000000;  // 2027-01-15T08:00:00Z

// A probe that answers what the test scripted for each scan.
class ScriptedProbe final : public probes::Probe {
 public:
  ScriptedProbe(std::string_view name, bool available) : name_(name), available_(std::make_shared<bool>(available)) {}
  std::string_view name() const override { return name_; }
  bool is_available() const override { return *available_; }
  std::vector<AiSample> scan() override {
    if (next_.empty()) return {};
    std::vector<AiSample> out = std::move(next_.front());
    next_.pop_front();
    return out;
  }
  void queue(std::vector<AiSample> samples) { next_.push_back(std::move(samples)); }

 private:
  std::string_view name_;
  std::shared_ptr<bool> available_;
  std::deque<std::vector<AiSample>> next_;
};

class ScriptedProcesses final : public platform::ProcessNames {
 public:
  void refresh() override { names_ = *next_; }
  const std::vector<std::string>& names() const override { return names_; }
  std::shared_ptr<std::vector<std::string>> next_ = std::make_shared<std::vector<std::string>>();

 private:
  std::vector<std::string> names_;
};

AiSample sample(std::string tool, std::string id, SampleState state, std::string_view source = "probe") {
  AiSample s;
  s.tool = std::move(tool);
  s.external_id = std::move(id);
  s.state = state;
  s.source = source;
  return s;
}

AiSample web(std::string id, bool working, std::optional<std::uint64_t> elapsed = std::nullopt) {
  AiSample s = sample("chatgpt", std::move(id), working ? SampleState::Working : SampleState::Running, "extension");
  s.elapsed_sec = elapsed;
  s.active = working;
  return s;
}

// One row of a tick table.
struct Tick {
  std::int64_t at = 0;  // seconds after T0
  std::vector<AiSample> screen = {};
  std::vector<AiSample> claude = {};  // what the claude-code probe reports on this scan
  std::vector<std::string> processes = {};
  std::vector<AiSample> web = {};
  bool flush = false;
  std::uint32_t nsec = 0;
};

struct CollectorWorld {
  explicit CollectorWorld(bool cursor_available = true) {
    auto claude_probe = std::make_unique<ScriptedProbe>("claude-code", true);
    auto cursor_probe = std::make_unique<ScriptedProbe>("cursor", cursor_available);
    claude = claude_probe.get();
    auto procs = std::make_unique<ScriptedProcesses>();
    process_names = procs->next_;
    auto [tx, rx] = core::make_channel<AiSample>();
    web_tx = std::move(tx);
    AiSessionCollector::Sources sources;
    sources.probes.push_back(std::move(claude_probe));
    sources.probes.push_back(std::move(cursor_probe));
    sources.processes = std::move(procs);
    sources.web_observations = std::move(rx);
    sources.local_day = [](std::int64_t unix_sec) { return static_cast<std::uint64_t>(unix_sec / 86400); };
    collector = std::make_unique<AiSessionCollector>(std::move(sources), buffer, today);
    today->counted_day.store(static_cast<std::uint64_t>(T0 / 86400));
  }

  void run(const std::vector<Tick>& ticks) {
    for (const Tick& t : ticks) {
      for (const AiSample& s : t.web) web_tx.send(s);
      if (t.flush) {
        collector->on_flush();
        continue;
      }
      claude->queue(t.claude);
      *process_names = t.processes;
      collector->on_tick(AiTickRecord{platform::WallTime{T0 + t.at, t.nsec}, t.screen});
    }
  }
  std::vector<core::AiSessionOut> pushed() {
    std::lock_guard lock(buffer->mutex);
    return buffer->items;
  }
  const core::AiSessionOut* find(std::string_view external_id) {
    static thread_local std::vector<core::AiSessionOut> copy;
    copy = pushed();
    for (const core::AiSessionOut& s : copy) {
      if (s.external_id == external_id) return &s;
    }
    return nullptr;
  }

  core::AiSessionBuffer buffer = core::make_ai_session_buffer();
  core::TodayHandle today = std::make_shared<core::TodayTotals>();
  ScriptedProbe* claude = nullptr;
  std::shared_ptr<std::vector<std::string>> process_names;
  core::Sender<AiSample> web_tx;
  std::unique_ptr<AiSessionCollector> collector;
};

std::string run_id(std::string_view id, std::int64_t offset) { return std::string(id) + "-r" + std::to_string(T0 + offset); }

TEST(AiSessionCollector, CreditOfEachTick) {
  CollectorWorld w;
  const AiSample typing = sample("claude-code", "term", SampleState::Working, "screen");
  struct Row {
    Tick tick;
    std::uint64_t today_after;
  };
  const std::vector<Row> rows = {
      {{.at = 0, .screen = {typing}}, 30},            // first tick
      {{.at = 45, .screen = {typing}}, 75},           // 45 s later
      {{.at = 645, .screen = {typing}}, 195},         // 10 minutes later: capped at 120
      {{.at = 600, .screen = {typing}}, 195},         // earlier than the previous: 0
      {{.at = 630, .screen = {typing}, .nsec = 999999999}, 225},  // 30.999... s: 30
      {{.at = 640}, 225},                             // no working sample: nothing
      {{.flush = true}, 225},
      {{.at = 700, .screen = {typing}}, 255},         // first tick after a flush
  };
  for (const Row& row : rows) {
    w.run({row.tick});
    EXPECT_EQ(w.today->ai_today_sec.load(), row.today_after) << "at " << row.tick.at;
  }
  EXPECT_EQ(w.today->last_ai_activity.load(), static_cast<std::uint64_t>(T0 + 700));
}

TEST(AiSessionCollector, WaitingProbeSessionOnTwoTicks) {
  CollectorWorld w;
  AiSample waiting = sample("claude-code", "sess", SampleState::WaitingUser);
  waiting.project_path = "/home/u/app";
  waiting.model = "opus";
  waiting.tokens = 7;
  w.run({{.at = 0, .claude = {waiting}}, {.at = 30, .claude = {waiting}}});
  EXPECT_TRUE(w.pushed().empty());
  EXPECT_EQ(w.today->ai_today_sec.load(), 0u);  // nobody worked
  w.collector->finish();
  const std::vector<core::AiSessionOut> out = w.pushed();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tool, "claude-code");
  EXPECT_EQ(out[0].external_id, run_id("sess", 0));
  EXPECT_EQ(out[0].source, "probe");
  EXPECT_EQ(out[0].working_sec, 0u);
  EXPECT_EQ(out[0].waiting_sec, 60u);
  EXPECT_EQ(out[0].stalled_sec, 60u);
  EXPECT_EQ(out[0].tokens, 14u);
  EXPECT_EQ(out[0].project_path, "/home/u/app");
  EXPECT_EQ(out[0].model, "opus");
  EXPECT_EQ(out[0].start, "2027-01-15T08:00:00+00:00");
  EXPECT_EQ(out[0].end, "2027-01-15T08:00:30+00:00");
}

TEST(AiSessionCollector, ProcessNamesFollowThePrefixRule) {
  struct Row {
    const char* name;
    const char* tool;  // nullptr: none
  } rows[] = {
      {"claude", "claude-code"},       {"claude-desktop", "claude-desktop"}, {"claude.old", "claude-code"},
      {"claude --resume", "claude-code"}, {"claudeX", nullptr},            {"Claude", nullptr},
      {"copilot-language-server", "copilot"}, {"gemini", "gemini-cli"},    {"pi", "pi"},
      {"pip", nullptr},                {"omp", "oh-my-pi"},                  {"cursor.AppImage", "cursor"},
  };
  for (const Row& row : rows) {
    std::vector<std::string_view> tools;
    for (const AiProcessRow& r : AI_PROCESS_TABLE) {
      if (process_matches(row.name, r.process_name)) tools.push_back(r.tool);
    }
    if (row.tool == nullptr) {
      EXPECT_TRUE(tools.empty()) << row.name;
    } else {
      EXPECT_EQ(tools, std::vector<std::string_view>{row.tool}) << row.name;
    }
  }
}

TEST(AiSessionCollector, ProcessSamplesOnlyForToolsWithoutAnAvailableProbe) {
  for (const bool cursor_available : {true, false}) {
    SCOPED_TRACE(cursor_available);
    CollectorWorld w(cursor_available);
    // claude-code's probe is available: its running process adds nothing.
    w.run({{.at = 0, .processes = {"cursor", "claude", "claude.old", "ollama", "ollama"}},
           {.at = 30, .processes = {"cursor"}}});
    w.collector->finish();
    const std::vector<core::AiSessionOut> out = w.pushed();
    const core::AiSessionOut* cursor = w.find(run_id("proc-cursor", 0));
    const core::AiSessionOut* ollama = w.find(run_id("proc-ollama", 0));
    EXPECT_EQ(w.find(run_id("proc-claude-code", 0)), nullptr);
    ASSERT_NE(ollama, nullptr);
    EXPECT_EQ(ollama->waiting_sec, 30u);  // one sample although two processes
    EXPECT_EQ(ollama->source, "process");
    EXPECT_EQ(out.size(), cursor_available ? 1u : 2u);
    if (!cursor_available) {
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(cursor->tool, "cursor");
      EXPECT_EQ(cursor->waiting_sec, 60u);
      EXPECT_EQ(cursor->working_sec, 0u);
      EXPECT_EQ(cursor->stalled_sec, 0u);
    }
    EXPECT_EQ(w.today->ai_today_sec.load(), 0u);
  }
}

TEST(AiSessionCollector, ExtensionChatsCountTheirOwnSeconds) {
  CollectorWorld w;
  w.run({{.at = 0, .web = {web("c1", true, 45)}}});
  EXPECT_EQ(w.today->ai_today_sec.load(), 45u);
  EXPECT_EQ(w.collector->table().size(), 1u);
  // Not working any more: ended at once.
  w.run({{.at = 30, .web = {web("c1", false)}}});
  std::vector<core::AiSessionOut> out = w.pushed();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].working_sec, 45u);
  EXPECT_EQ(out[0].source, "extension");
  EXPECT_EQ(out[0].tool, "chatgpt");
  EXPECT_EQ(out[0].end, out[0].start);  // seen on one tick only
  EXPECT_TRUE(w.collector->table().empty());
  // A non-working report for a chat without a session does nothing.
  w.run({{.at = 60, .web = {web("c2", false)}}});
  EXPECT_EQ(w.pushed().size(), 1u);
  EXPECT_TRUE(w.collector->table().empty());
  // Two reports of one chat in a tick add up; a working report without elapsed time gets the credit.
  w.run({{.at = 90, .web = {web("c3", true, 20), web("c3", true, 25), web("c4", true)}}});
  w.collector->finish();
  EXPECT_EQ(w.find(run_id("c3", 90))->working_sec, 45u);
  EXPECT_EQ(w.find(run_id("c4", 90))->working_sec, 30u);
  EXPECT_EQ(w.today->ai_today_sec.load(), 45u + 30u);  // the larger of credit and the largest elapsed
}

TEST(AiSessionCollector, SamplesOfOnePairMergeOnceAndTodayRisesOnce) {
  CollectorWorld w;
  AiSample running = sample("claude-code", "s", SampleState::Running, "screen");
  running.tokens = 100;
  running.title = "first title";
  AiSample working = sample("claude-code", "s", SampleState::Working);
  working.tokens = 50;
  working.cost_usd = 0.25;
  working.title = "second title";
  working.model = "m";
  AiSample other = sample("codex", "x", SampleState::Working, "screen");
  w.run({{.at = 0, .screen = {running, other}, .claude = {working}, .web = {web("c", true, 10)}}});
  EXPECT_EQ(w.today->ai_today_sec.load(), 30u);  // once, by the credit (larger than 10)
  w.collector->finish();
  const core::AiSessionOut* s = w.find(run_id("s", 0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->working_sec, 30u);
  EXPECT_EQ(s->waiting_sec, 0u);
  EXPECT_EQ(s->tokens, 150u);
  EXPECT_EQ(s->cost_usd, 0.25);
  EXPECT_EQ(s->title, "first title");
  EXPECT_EQ(s->model, "m");
  // The merged sample keeps the first sample's source, so the probe sample merged into it in the
  // same tick does not make the session a probe session.
  EXPECT_EQ(s->source, "screen");
  EXPECT_EQ(w.pushed().size(), 3u);
}

TEST(AiSessionCollector, SessionFieldsAcrossTicks) {
  CollectorWorld w;
  AiSample a = sample("codex", "k", SampleState::Running, "screen");
  a.project_path = "/p1";
  a.chat_project_id = "cp1";
  a.model = "m1";
  AiSample b = a;
  b.project_path = "/p2";
  b.chat_project_id = std::nullopt;
  b.model = "m2";
  b.title = "t2";
  b.cost_usd = 0.5;
  w.run({{.at = 0, .screen = {a}}, {.at = 30, .screen = {b}}});
  EXPECT_EQ(w.collector->table().begin()->second.source, "screen");
  w.run({{.at = 60, .claude = {sample("codex", "k", SampleState::Running)}}});  // a probe sees it too
  w.collector->finish();
  const core::AiSessionOut* s = w.find(run_id("k", 0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->project_path, "/p2");      // the latest
  EXPECT_EQ(s->chat_project_id, "cp1");    // kept when the latest names none
  EXPECT_EQ(s->model, "m1");             // the first
  EXPECT_EQ(s->title, "t2");             // the first one named
  EXPECT_EQ(s->source, "probe");
  EXPECT_EQ(s->waiting_sec, 90u);
  EXPECT_EQ(s->cost_usd, 0.5);
  EXPECT_FALSE(s->tokens);
}

TEST(AiSessionCollector, IdleSessionsEndAfter120SecondsAndOpenAnew) {
  CollectorWorld w;
  const AiSample s = sample("claude-code", "a", SampleState::Working);
  w.run({{.at = 0, .claude = {s}}, {.at = 30}, {.at = 60}, {.at = 90}});
  EXPECT_TRUE(w.pushed().empty());
  w.run({{.at = 120}});  // the fourth tick without a sample
  ASSERT_EQ(w.pushed().size(), 1u);
  EXPECT_EQ(w.pushed()[0].external_id, run_id("a", 0));
  EXPECT_EQ(w.pushed()[0].working_sec, 30u);
  EXPECT_EQ(w.pushed()[0].end, "2027-01-15T08:00:00+00:00");
  // The same pair again: a new session with a new opening time.
  w.run({{.at = 150, .claude = {s}}});
  w.collector->finish();
  ASSERT_EQ(w.pushed().size(), 2u);
  EXPECT_EQ(w.pushed()[1].external_id, run_id("a", 150));
}

TEST(AiSessionCollector, FirstWorkingTickOfANewDayZeroesTodaysCounters) {
  CollectorWorld w;
  const std::int64_t midnight = (T0 / 86400 + 1) * 86400 - T0;  // seconds from T0 to the next midnight
  w.today->today_sec.store(500);
  w.today->today_productive_sec.store(400);
  w.today->ai_today_sec.store(300);
  const AiSample s = sample("claude-code", "a", SampleState::Working);
  w.run({{.at = midnight - 1, .claude = {s}}});
  EXPECT_EQ(w.today->ai_today_sec.load(), 330u);
  EXPECT_EQ(w.today->today_sec.load(), 500u);
  w.run({{.at = midnight + 29, .claude = {s}}});
  EXPECT_EQ(w.today->counted_day.load(), static_cast<std::uint64_t>((T0 + midnight) / 86400));
  EXPECT_EQ(w.today->today_sec.load(), 0u);
  EXPECT_EQ(w.today->today_productive_sec.load(), 0u);
  EXPECT_EQ(w.today->ai_today_sec.load(), 30u);
}

TEST(AiSessionCollector, FlushDrainsAndDropsWebObservations) {
  CollectorWorld w;
  w.run({{.at = 0, .claude = {sample("claude-code", "a", SampleState::Working)}},
         {.web = {web("c", true, 50)}, .flush = true}});
  ASSERT_EQ(w.pushed().size(), 1u);
  EXPECT_TRUE(w.collector->table().empty());
  // The observation that arrived before the flush is gone.
  w.run({{.at = 30}});
  EXPECT_TRUE(w.collector->table().empty());
  EXPECT_EQ(w.today->ai_today_sec.load(), 30u);
}

TEST(AiSessionCollector, ThreadDrainsWhenTheTickChannelCloses) {
  CollectorWorld w;
  auto [tx, rx] = core::make_channel<AiTick>();
  auto body = [&w, rx = std::move(rx)]() mutable { run_ai_session_collector(rx, *w.collector); };
  auto thread = core::spawn_thread(std::move(body));
  ASSERT_TRUE(thread);
  w.claude->queue({sample("claude-code", "a", SampleState::Working)});
  tx.send(AiTickRecord{platform::WallTime{T0, 0}, {sample("codex", "b", SampleState::Running, "screen")}});
  tx.reset();
  EXPECT_TRUE(thread->join());
  EXPECT_EQ(w.pushed().size(), 2u);
}

}  // namespace
}  // namespace kestrum::capture
