// The claude-code probe over real transcripts in a temporary ~/.claude/projects, scan after scan.
#include "probes/claude_code.h"

#include <gtest/gtest.h>

#include <functional>

#include "log_home.h"
#include "support/env.h"
#include "probes/probe_io.h"
#include "probes/registry.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::LogHome;

using test::Expect;
using test::kNone;
using test::Step;

struct Fixture : LogHome {
  fs::path root = path() / ".claude" / "projects";
  ClaudeCodeProbe probe{root, projects, clock, env};

  fs::path transcript(const std::string& project, const std::string& session) const {
    fs::create_directories(root / project);
    return root / project / (session + ".jsonl");
  }

  std::vector<AiSample> scan() {
    now();
    return probe.scan();
  }

  void run(const std::string& id, const std::vector<Step>& steps) { test::run_steps(*this, probe, id, steps); }
};

std::string usage_line(const std::string& role, int input, int output, int cache_create, int cache_read,
                       const std::string& cost = "") {
  std::string line =
      R"({"type":")" + role + R"(","message":{"role":")" + role +
      R"(","model":"claude-sonnet-4-5","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":)" +
      std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) + R"(,"cache_creation_input_tokens":)" +
      std::to_string(cache_create) + R"(,"cache_read_input_tokens":)" + std::to_string(cache_read) + "}}";
  if (!cost.empty()) line += R"(,"costUSD":)" + cost;
  return line + "}\n";
}

TEST(ClaudeCodeProbe, FixtureTranscriptAcrossScans) {
  Fixture f;
  const fs::path repo = f.repo("src/acme-web");
  f.set_projects({{"prj_acme", "acme-web"}, {"prj_other", "Billing Service"}});
  const std::vector<std::string> lines = test::split_lines(test::fixture_text("claude-code-session.jsonl", f.path()));
  ASSERT_EQ(lines.size(), 8u);
  const fs::path file = f.transcript("-home-dev-src-acme-web", "5b0c2f4e-8a31-4c7d-9e15-3f6a2b8d1c04");
  const std::string id = "5b0c2f4e-8a31-4c7d-9e15-3f6a2b8d1c04";
  const std::string project = repo.string();

  f.run(id, {
                {"first sighting: the summary and the user's request are history",
                 [&] { test::put(file, lines[0] + lines[1]); },
                 {.state = SampleState::Working,
                  .active = false,
                  .tokens = 0,
                  .cost = 0.0,
                  .model = kNone,
                  .project = project,
                  .chat = "prj_acme"}},
                {"quiet after the user spoke",
                 nullptr,
                 {.state = SampleState::Running, .active = false, .tokens = 0, .cost = 0.0}},
                {"assistant turns with usage, a malformed line and an unfinished last line",
                 [&] {
                   for (std::size_t i = 2; i < lines.size(); ++i) test::append(file, lines[i]);
                 },
                 {.state = SampleState::Working,
                  .active = true,
                  .tokens = 16145 + 1115 + 1115,
                  .cost = 0.0123 + 0.25 + 0.5,
                  .model = "claude-opus-4-1",
                  .project = project,
                  .chat = "prj_acme"}},
                {"quiet after the assistant answered",
                 nullptr,
                 {.state = SampleState::WaitingUser,
                  .active = false,
                  .tokens = 0,
                  .cost = 0.0,
                  .model = "claude-opus-4-1",
                  .project = project,
                  .chat = "prj_acme"}},
                {"the unfinished line completes",
                 [&] { test::append(file, "ck the logout\"},\"uuid\":\"a1f0c3d2-0000-4000-8000-000000000006\"}\n"); },
                 {.state = SampleState::Working, .active = true, .tokens = 0, .cost = 0.0}},
                {"quiet after the user spoke again", nullptr, {.state = SampleState::Running, .active = false}},
                {"matching switched off: votes dropped",
                 [&] { set_chat_projects(f.projects, std::nullopt); },
                 {.state = SampleState::Running,
                  .active = false,
                  .tokens = 0,
                  .cost = 0.0,
                  .project = project,
                  .chat = kNone}},
            });
}

// The behaviour table of the probe on generated transcripts.
// The tool writes one response as several lines (its text, then one line per tool-use item), each
// repeating the response's message id, request id, usage and cost: the response counts once, also
// when its lines arrive over two scans, and also when its first lines were read as history.
TEST(ClaudeCodeProbe, ResponseSplitOverSeveralLinesCountsOnce) {
  Fixture f;
  f.repo("src/ledger");
  const std::vector<std::string> lines =
      test::split_lines(test::fixture_text("claude-code-split-responses.jsonl", f.path()));
  ASSERT_EQ(lines.size(), 14u);
  const std::string id = "7e3a9c41-2b6d-4f80-a1c5-9d2e4b6f8a13";
  const fs::path file = f.transcript("-home-dev-src-ledger", id);
  const auto lines_from = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += lines[i];
    return out;
  };
  // The fixture's responses, by hand (input + cache creation + cache read + output):
  //   R0 (lines 1, 2, 3 and 13)  3 + 1200 + 15000 + 8   = 16211 tokens, costUSD 0.03
  //   R1 (lines 5, 6, 7)         5 + 300 + 16200 + 120  = 16625 tokens, costUSD 0.05
  //   R2 (line 8)                4 + 0 + 16500 + 60     = 16564 tokens, costUSD 0.04
  //   lines 9, 10 (no ids)       10 + 0 + 0 + 20        =    30 tokens each, costUSD 0.01 each
  //   R3 (lines 11, 12)          7 + 50 + 100 + 9       =   166 tokens, costUSD 0.02
  f.run(id, {
                {"first sighting: the request and two lines of R0 are history",
                 [&] { test::put(file, lines_from(0, 3)); },
                 {.state = SampleState::Working, .active = false, .tokens = 0, .cost = 0.0}},
                {"R0's last tool line (read before), a tool result, R1's text and first tool line",
                 [&] { test::append(file, lines_from(3, 7)); },
                 {.state = SampleState::Working, .active = true, .tokens = 16625, .cost = 0.05}},
                {"R1's second tool line (split over the scans), R2, two lines without ids",
                 [&] { test::append(file, lines_from(7, 11)); },
                 {.state = SampleState::Working, .active = true, .tokens = 16564 + 30 + 30, .cost = 0.04 + 0.02}},
                {"replaced by a shorter file: read from its start, every response counted afresh",
                 [&] { test::put(file, lines_from(11, 14)); },
                 {.state = SampleState::WaitingUser, .active = false, .tokens = 166 + 16211, .cost = 0.02 + 0.03}},
                {"quiet", nullptr, {.state = SampleState::WaitingUser, .active = false, .tokens = 0, .cost = 0.0}},
            });
}

// A session remembers the last CLAUDE_RESPONSE_IDS_KEPT responses, no more.
TEST(ClaudeCodeProbe, ResponseMemoryIsBounded) {
  ResponseIds ids;
  EXPECT_TRUE(ids.remember("msg_0", "req_0"));
  EXPECT_FALSE(ids.remember("msg_0", "req_0"));
  EXPECT_TRUE(ids.remember("msg_0", "req_other"));  // another request: another response
  EXPECT_TRUE(ids.remember("msg_0", ""));           // no request id is a value of its own
  EXPECT_TRUE(ids.remember("msg_", "0req_0"));      // the two ids never run into each other
  for (std::size_t i = 1; i <= CLAUDE_RESPONSE_IDS_KEPT; ++i) {
    EXPECT_TRUE(ids.remember("msg_" + std::to_string(i), "req"));
  }
  EXPECT_EQ(ids.size(), CLAUDE_RESPONSE_IDS_KEPT);
  EXPECT_TRUE(ids.remember("msg_0", "req_0"));  // the oldest were forgotten
  EXPECT_FALSE(ids.remember("msg_" + std::to_string(CLAUDE_RESPONSE_IDS_KEPT), "req"));
  ids.clear();
  EXPECT_EQ(ids.size(), 0u);
}

TEST(ClaudeCodeProbe, TailUsageStateAndWindow) {
  Fixture f;
  const fs::path repo = f.repo("src/app");
  const fs::path file = f.transcript("-src-app", "sess");
  // 200 KiB of history: the old part names another model and no folder, the last 64 KiB the repo.
  std::string text;
  const std::string old_line =
      R"({"type":"assistant","message":{"role":"assistant","model":"old-model","content":"x"}})";
  const std::string new_line = R"({"type":"user","cwd":")" + test::json_text(repo.string()) +
                               R"(","message":{"role":"user","content":"y"},"pad":")" + std::string(900, 'p') + "\"}";
  while (text.size() < 100 * 1024) text += old_line + std::string(1000 - old_line.size(), ' ') + "\n";
  while (text.size() < 200 * 1024) text += new_line + "\n";
  text.resize(200 * 1024 - 1);
  text += "\n";

  std::uint64_t bytes_first = 0;
  f.run("sess", {
                    {"first scan reads the last 64 KiB only",
                     [&] {
                       test::put(file, text);
                       reset_probe_io_counters();
                     },
                     {.state = SampleState::Working,
                      .active = false,
                      .tokens = 0,
                      .cost = 0.0,
                      .model = kNone,
                      .project = repo.string()}},
                });
  bytes_first = probe_io_counters().bytes_read;
  EXPECT_EQ(bytes_first, 65536u);

  f.run(
      "sess",
      {
          {"two complete lines with usage and cost",
           [&] {
             test::append(file, usage_line("assistant", 10, 5, 100, 1000, "0.25") +
                                    usage_line("assistant", 10, 5, 100, 1000, "0.5"));
           },
           {.state = SampleState::Working,
            .active = true,
            .tokens = 2230,
            .cost = 0.75,
            .model = "claude-sonnet-4-5",
            .project = repo.string()}},
          {"quiet after the assistant",
           nullptr,
           {.state = SampleState::WaitingUser,
            .active = false,
            .tokens = 0,
            .cost = 0.0,
            .model = "claude-sonnet-4-5"}},
          {"a type-only line gives the role",
           [&] {
             test::append(file, R"({"type":"progress"})"
                                "\n");
           },
           {.state = SampleState::Working, .active = true}},
          {"quiet after a role taken from a type", nullptr, {.state = SampleState::Running, .active = false}},
          {"negative and fractional counts are 0, integer costs count",
           [&] {
             test::append(
                 file,
                 R"({"type":"assistant","message":{"role":"assistant","usage":{"input_tokens":-3,"output_tokens":5}},"costUSD":2})"
                 "\n"
                 R"({"type":"assistant","message":{"role":"assistant","usage":{"input_tokens":2.5,"output_tokens":7,"cache_read_input_tokens":"9"}},"costUSD":"1"})"
                 "\n");
           },
           {.state = SampleState::Working, .active = true, .tokens = 12, .cost = 2.0}},
          {"a line without its line feed grows the file but adds nothing",
           [&] { test::append(file, usage_line("user", 1, 1, 1, 1, "1").substr(0, 40)); },
           {.state = SampleState::Working, .active = true, .tokens = 0, .cost = 0.0}},
          {"its line feed arrives",
           [&] { test::append(file, usage_line("user", 1, 1, 1, 1, "1").substr(40)); },
           {.state = SampleState::Working, .active = true, .tokens = 4, .cost = 1.0}},
          {"quiet after the user", nullptr, {.state = SampleState::Running, .active = false}},
          {"truncated: read again from the start and counted, not active",
           [&] { test::put(file, usage_line("assistant", 1, 2, 3, 4, "0.125")); },
           {.state = SampleState::WaitingUser,
            .active = false,
            .tokens = 10,
            .cost = 0.125,
            .model = "claude-sonnet-4-5",
            .project = kNone}},
          {"older than ten minutes: gone",
           [&] { test::shift_mtime(file, std::chrono::seconds(-602)); },
           {.present = false}},
          {"written again: not examined until the next full rescan",
           [&] { test::append(file, usage_line("assistant", 1, 1, 1, 1, "1")); },
           {.present = false}},
          {"the full rescan finds it: a first sighting",
           [&] { test::advance_monotonic(f.clock, std::chrono::seconds(120)); },
           {.state = SampleState::Working, .active = false, .tokens = 0, .cost = 0.0}},
          {"removed", [&] { fs::remove(file); }, {.present = false}},
          {"back again: still known from the last full rescan, so not examined yet",
           [&] { test::put(file, usage_line("user", 1, 1, 1, 1, "1")); }, {.present = false}},
          {"the next full rescan: a first sighting", [&] { test::advance_monotonic(f.clock, std::chrono::seconds(120)); },
           {.state = SampleState::Working, .active = false, .tokens = 0, .cost = 0.0}},
      });
}

TEST(ClaudeCodeProbe, FullAndPartialRescans) {
  Fixture f;
  const fs::path old_file = f.transcript("p", "old");
  test::put(old_file, usage_line("assistant", 1, 1, 1, 1));
  test::shift_mtime(old_file, std::chrono::seconds(-3600));
  const fs::path live = f.transcript("p", "live");
  test::put(live, usage_line("assistant", 1, 1, 1, 1));

  auto ids = [&] {
    std::vector<std::string> out;
    for (const AiSample& s : f.scan()) out.push_back(s.external_id);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(), std::vector<std::string>{"live"});  // first scan: full

  // Between full rescans: a new transcript is seen at once, an old known one written again is not,
  // and only new or live transcripts have their metadata read.
  const fs::path fresh = f.transcript("q", "fresh");
  test::put(fresh, usage_line("user", 1, 1, 1, 1));
  test::append(old_file, usage_line("user", 1, 1, 1, 1));
  reset_probe_io_counters();
  EXPECT_EQ(ids(), (std::vector<std::string>{"fresh", "live"}));
  EXPECT_EQ(probe_io_counters().metadata_calls, 2u);  // "live" (live last time) and "fresh" (new)
  EXPECT_EQ(probe_io_counters().files_opened, 1u);    // "fresh"; "live" has nothing new
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ids(), (std::vector<std::string>{"fresh", "live"}));

  // The fifth scan, 120 s after the first, is a full rescan and finds the resumed transcript.
  EXPECT_EQ(ids(), (std::vector<std::string>{"fresh", "live", "old"}));
}

TEST(ClaudeCodeProbe, ChatVotesComeFromUserAndAssistantMessagesOnly) {
  Fixture f;
  f.set_projects({{"prj_a", "Atlas Portal"}, {"prj_b", "Nimbus"}});
  const fs::path file = f.transcript("p", "chat");
  const std::string lines =
      R"({"type":"system","message":{"role":"system","content":"atlas portal atlas portal"}})"
      "\n"
      R"({"type":"user","content":"atlas portal"})"
      "\n"
      R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"work on nimbus"}]}})"
      "\n"
      // Fails as a RawLine ("cwd" twice) and still votes as a ChatLine.
      R"({"cwd":"/a","cwd":"/b","type":"assistant","message":{"role":"assistant","content":"nimbus again"}})"
      "\n";
  test::put(file, lines);
  auto s = test::by_id(f.scan());
  EXPECT_EQ(s["chat"].chat_project_id, "prj_b");
  EXPECT_EQ(s["chat"].project_path, std::nullopt);  // the only working folders were on the failed line

  // One more vote each way makes a tie: no project.
  test::append(file, R"({"type":"user","message":{"role":"user","content":"atlas portal please"}})"
                     "\n"
                     R"({"type":"user","message":{"role":"user","content":"Atlas Portal too"}})"
                     "\n");
  s = test::by_id(f.scan());
  EXPECT_EQ(s["chat"].chat_project_id, std::nullopt);
}

// Two transcripts of the same name in two project folders keep their own state: each reports only
// its own new usage (they share the external id).
TEST(ClaudeCodeProbe, SameNameInTwoProjectsKeepsTwoStates) {
  Fixture f;
  const fs::path a = f.transcript("proj-a", "same");
  const fs::path b = f.transcript("proj-b", "same");
  test::put(a, usage_line("assistant", 1, 1, 1, 1));
  test::put(b, usage_line("user", 1, 1, 1, 1));
  std::vector<AiSample> first = f.scan();
  ASSERT_EQ(first.size(), 2u);

  test::append(a, usage_line("assistant", 100, 0, 0, 0, "1"));
  std::vector<AiSample> second = f.scan();
  ASSERT_EQ(second.size(), 2u);
  std::uint64_t total = 0;
  for (const AiSample& s : second) {
    EXPECT_EQ(s.external_id, "same");
    total += s.tokens;
    if (s.tokens == 100)
      EXPECT_TRUE(s.active);
    else
      EXPECT_EQ(s.state, SampleState::Running);  // b: unchanged, last role "user"
  }
  EXPECT_EQ(total, 100u);

  // A quiet scan counts nothing again for either.
  for (const AiSample& s : f.scan()) {
    EXPECT_EQ(s.tokens, 0u);
    EXPECT_FALSE(s.active);
  }
}

// A project folder linked under a second name (and a transcript linked beside itself) is still one
// transcript: one sample, its usage counted once.
TEST(ClaudeCodeProbe, LinkedTranscriptIsReadOnce) {
  Fixture f;
  const fs::path file = f.transcript("-home-dev-app", "s1");
  test::put(file, usage_line("user", 0, 0, 0, 0));
  if (!kestrum::test::links_can_be_made(f.root)) GTEST_SKIP() << "no symbolic links can be made here";
  fs::create_directory_symlink(f.root / "-home-dev-app", f.root / "-home-dev-app-alias");
  fs::create_symlink(file, f.root / "-home-dev-app" / "s1-copy.jsonl");
  EXPECT_EQ(f.scan().size(), 1u);
  test::append(file, usage_line("assistant", 1, 2, 3, 4, "0.5"));
  const std::vector<AiSample> samples = f.scan();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].tokens, 10u);
  EXPECT_DOUBLE_EQ(samples[0].cost_usd, 0.5);
}

// Two transcripts that name the same file on every line: one check of that file per scan.
TEST(ClaudeCodeProbe, AFileNamedOnEveryLineIsCheckedOncePerScan) {
  Fixture f;
  const fs::path repo = f.repo("src/app");
  std::string lines;
  for (int i = 0; i < 300; ++i) {
    lines += R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","name":"Read","input":{"file_path":")" +
             test::json_text((repo / "main.rs").string()) + R"("}}]}})" "\n";
  }
  test::put(f.transcript("-src-app", "a"), lines);
  test::put(f.transcript("-src-app", "b"), lines);
  reset_probe_io_counters();
  const std::vector<AiSample> samples = f.scan();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].project_path, repo.string());
  // The two transcripts, main.rs once, and each session's search for src/app/.git.
  EXPECT_EQ(probe_io_counters().metadata_calls, 5u);
}

TEST(ClaudeCodeProbe, HostileFilesAreLeftOut) {
  Fixture f;
  // A transcript that is one line of 20 MiB, then a normal line.
  const fs::path huge = f.transcript("p", "huge");
  test::put(huge, std::string(1000, ' ') + "\n");
  // Non-UTF-8 bytes inside a string are repaired before reading: the model is still read.
  const fs::path latin = f.transcript("p", "latin");
  test::put(
      latin,
      "{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"model\":\"m\xe9\",\"content\":\"caf\xe9\"}}\n");
  // A named pipe, a folder and a dangling link under transcript names, and a project folder that
  // links to itself.
  const bool fifo = test::make_fifo(f.root / "p" / "pipe.jsonl");
  fs::create_directories(f.root / "p" / "folder.jsonl");
  if (kestrum::test::links_can_be_made(f.root)) {
    fs::create_symlink(f.root / "missing", f.root / "p" / "dangling.jsonl");
    fs::create_directory_symlink(f.root / "loop", f.root / "loop");
  }

  auto first = test::by_id(f.scan());
  EXPECT_EQ(first["latin"].model, "m\xEF\xBF\xBD");
  EXPECT_EQ(first.contains("pipe"), fifo);  // reported, nothing read
  EXPECT_TRUE(first.contains("folder"));    // reported, nothing read
  EXPECT_FALSE(first.contains("dangling"));

  // The 20 MiB line arrives: read 1 MiB per scan in pieces that do not parse, never more.
  {
    std::string line = R"({"type":"assistant","message":{"role":"assistant","model":"big","content":")";
    line.append(20 * 1024 * 1024, 'a');
    line += "\"}}\n";
    test::append(huge, line);
  }
  test::append(huge, usage_line("assistant", 5, 0, 0, 0));
  int scans = 0;
  std::optional<std::string> model;
  while (scans < 40) {
    reset_probe_io_counters();
    auto s = test::by_id(f.scan());
    ++scans;
    EXPECT_LE(probe_io_counters().bytes_read, 1024u * 1024u + 64u);
    model = s["huge"].model;
    if (model) break;
  }
  EXPECT_EQ(model, "claude-sonnet-4-5");  // the giant line never parsed; the next one did
  EXPECT_GE(scans, 21);
}

TEST(ClaudeCodeProbe, MissingRootAndRegistry) {
  LogHome h;
  ClaudeCodeProbe none(std::nullopt, h.projects, h.clock, h.env);
  EXPECT_FALSE(none.is_available());
  EXPECT_TRUE(none.scan().empty());

  const ProbeList list = default_probes(h.projects, h.clock, h.env);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front()->name(), "claude-code");
  EXPECT_FALSE(list.front()->is_available());
  h.write(".claude/projects", "a file passes root_exists");
  EXPECT_TRUE(list.front()->is_available());
  EXPECT_TRUE(list.front()->scan().empty());
}

}  // namespace
}  // namespace kestrum::probes
