// The codex probe: its line reader, and the probe over a temporary ~/.codex/sessions.
#include "probes/codex.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "log_home.h"
#include "support/env.h"
#include "probes/probe_io.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::kNone;

struct LineCase {
  const char* line;
  std::optional<std::string> role, cwd, model;
  std::vector<std::string> paths;
  std::vector<std::string> voted;  // project ids that got a vote
};

TEST(ParseCodexLine, Cases) {
  const LineCase cases[] = {
      {R"({"type":"response_item","payload":{"type":"message","role":"assistant"}})", "assistant", {}, {}, {}, {}},
      {R"({"type":"response_item","payload":{"type":"function_call","arguments":"{\"file_path\":\"/r/a.rs\",\"path\":1}"}})",
       "function_call",
       {},
       {},
       {"/r/a.rs"},
       {}},
      {R"({"type":"response_item","payload":{"role":null,"type":"message"}})", kNone, {}, {}, {}, {}},
      {R"({"type":"event_msg","payload":{"type":"agent_message","message":"Working on Atlas now"}})",
       "agent_message",
       {},
       {},
       {},
       {"prj_atlas"}},
      {R"({"type":"event_msg","payload":{"type":"user_message","message":"Atlas please"}})",
       "user_message",
       {},
       {},
       {},
       {"prj_atlas"}},
      {R"({"type":"event_msg","payload":{"type":"token_count","message":"Atlas"}})", "token_count", {}, {}, {}, {}},
      {R"({"type":"event_msg","payload":{"type":"user_message","message":["Atlas"]}})", "user_message", {}, {}, {}, {}},
      {R"({"type":"turn_context","payload":{"cwd":"/w","model":"gpt-5-codex"}})",
       "turn_context",
       "/w",
       "gpt-5-codex",
       {},
       {}},
      {R"({"type":"x","cwd":"/own","model":"own","payload":{"cwd":null}})", "x", kNone, "own", {}, {}},
      {R"({"type":"","cwd":"/own","payload":[1]})", kNone, "/own", kNone, {}, {}},
      {R"({"type":"response_item","payload":{"type":"function_call","arguments":{"file_path":"/r/a.rs"}}})",
       "function_call",
       {},
       {},
       {},
       {}},
      {R"({"type":"response_item","payload":{"type":"function_call","arguments":"{\"file_path\":\"/r/a.rs\"} x"}})",
       "function_call",
       {},
       {},
       {},
       {}},
      {R"({"type":"response_item","payload":{"type":"function_call","arguments":"[\"a\",null,\"b\",null,\"c\"]"}})",
       "function_call",
       {},
       {},
       {"a", "b", "c"},
       {}},
      {"[1,2]", {}, {}, {}, {}, {}},
      {"42", {}, {}, {}, {}, {}},
  };
  test::LogHome h;
  h.set_projects({{"prj_atlas", "Atlas"}});
  const auto projects = h.projects.snapshot();
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    ChatVotes votes;
    auto parsed = parse_codex_line(c.line, ChatVoteContext{&votes, projects.get()});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->role, c.role);
    EXPECT_EQ(parsed->cwd, c.cwd);
    EXPECT_EQ(parsed->model, c.model);
    EXPECT_EQ(parsed->tool_paths, c.paths);
    EXPECT_EQ(parsed->tokens, 0u);
    std::vector<std::string> voted;
    for (const auto& [id, n] : votes) voted.push_back(id);
    EXPECT_EQ(voted, c.voted);
    // Without a vote context nothing votes and the rest is the same.
    EXPECT_EQ(parse_codex_line(c.line, std::nullopt), parsed);
  }
  EXPECT_FALSE(parse_codex_line("", std::nullopt));
  EXPECT_FALSE(parse_codex_line("{\"type\":", std::nullopt));
}

struct Codex : test::LogHome {
  fs::path root = path() / ".codex" / "sessions";
  CodexProbe probe{root, projects, clock, env};
};

TEST(CodexProbe, RolloutAcrossScans) {
  Codex c;
  const fs::path repo = c.repo("src/acme-web");
  c.set_projects({{"prj_acme", "acme-web"}});
  const auto lines = test::split_lines(test::fixture_text("codex-rollout.jsonl", c.path()));
  ASSERT_EQ(lines.size(), 14u);
  const fs::path log = c.root / "2025" / "06" / "01" / "rollout-2025-06-01T10-00-00-0197a1b2.jsonl";
  const std::string id = path_file_id(log);
  const std::string project = repo.string();
  auto head = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += lines[i];
    return t;
  };

  test::run_steps(
      c, c.probe, id,
      {
          {"first sighting",
           [&] { test::put(log, head(5)); },
           {.state = SampleState::Working, .model = "gpt-5-codex", .project = project, .chat = "prj_acme"}},
          {"quiet once", nullptr, {.state = SampleState::Running, .model = "gpt-5-codex"}},
          {"quiet twice", nullptr, {.state = SampleState::Running}},
          {"quiet a third time: not reported", nullptr, {.present = false}},
          {"the agent works and answers",
           [&] {
             for (std::size_t i = 5; i < lines.size(); ++i) test::append(log, lines[i]);
           },
           {.state = SampleState::Working,
            .active = true,
            .model = "gpt-5-codex",
            .project = project,
            .chat = "prj_acme"}},
          {"quiet after the answer", nullptr, {.state = SampleState::WaitingUser}},
          {"the unfinished event completes",
           [&] { test::append(log, "age\",\"message\":\"more\"}}\n"); },
           {.state = SampleState::Working, .active = true}},
          {"quiet after an agent_ event", nullptr, {.state = SampleState::WaitingUser}},
          {"shrunk: read again from the start, not active",
           [&] { test::put(log, head(1)); },
           {.state = SampleState::Working, .active = false, .model = kNone, .project = project}},
          {"ten minutes without a write: gone",
           [&] { test::shift_mtime(log, std::chrono::seconds(-602)); },
           {.present = false}},
          {"written again: new",
           [&] { test::append(log, lines[4]); },
           {.state = SampleState::Working, .active = false, .model = kNone, .project = project, .chat = "prj_acme"}},
          {"removed", [&] { fs::remove(log); }, {.present = false}},
      });
}

TEST(CodexProbe, FolderSearchIsCachedAndLogsDeduplicated) {
  Codex c;
  test::put(c.root / "2025" / "06" / "01" / "a.jsonl", "{}\n");
  test::put(c.root / "2025" / "06" / "01" / "deep" / "too" / "far" / "b.jsonl", "{}\n");  // six levels down
  c.now();
  EXPECT_EQ(c.probe.scan().size(), 1u);

  // A log in a new folder waits for the next search, five minutes after the last one.
  test::put(c.root / "2025" / "06" / "02" / "c.jsonl", "{}\n");
  c.now();
  EXPECT_EQ(c.probe.scan().size(), 1u);
  test::advance_monotonic(c.clock, std::chrono::seconds(LIST_CACHE_SECS));
  c.now();
  EXPECT_EQ(c.probe.scan().size(), 2u);

  // The probe reads nothing of a quiet log after its two quiet scans.
  for (int i = 0; i < 2; ++i) {
    c.now();
    c.probe.scan();
  }
  reset_probe_io_counters();
  c.now();
  EXPECT_TRUE(c.probe.scan().empty());
  EXPECT_EQ(probe_io_counters().files_opened, 0u);
  EXPECT_EQ(probe_io_counters().bytes_read, 0u);

  CodexProbe none(std::nullopt, c.projects, c.clock, c.env);
  EXPECT_FALSE(none.is_available());
  EXPECT_TRUE(none.scan().empty());
  EXPECT_TRUE(c.probe.is_available());
  CodexProbe file_root(c.write("codex-file", "x"), c.projects, c.clock, c.env);
  EXPECT_FALSE(file_root.is_available());
}

// Links under ~/.codex/sessions: fourteen back to the folders themselves and their ancestors cost
// nothing, and a link that is a second name for a folder makes no second session.
TEST(CodexProbe, LinkLoopsAndAliasesUnderTheSessions) {
  Codex c;
  const fs::path year = c.root / "2025";
  const fs::path day = year / "06" / "01";
  const fs::path log = day / "rollout-a.jsonl";
  test::put(log, R"({"type":"turn_context","payload":{"cwd":"/w","model":"gpt-5-codex"}})" "\n");
  if (!kestrum::test::links_can_be_made(c.root)) GTEST_SKIP() << "no symbolic links can be made here";
  for (int i = 0; i < 14; ++i) {
    const fs::path& in = i % 2 ? day : year;
    const fs::path& back = i % 3 == 0 ? c.root : i % 3 == 1 ? c.path() : in;
    fs::create_directory_symlink(back, in / ("loop" + std::to_string(i)));
  }
  fs::create_directory_symlink(year, c.root / "alias-2025");  // the same folders under a second name
  // The walk meets the log under one of its two names first; which one depends on the listing order.
  const std::vector<std::string> names = {path_file_id(log),
                                          path_file_id(c.root / "alias-2025" / "06" / "01" / "rollout-a.jsonl")};

  reset_probe_io_counters();
  c.now();
  const std::vector<AiSample> first = c.probe.scan();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(std::find(names.begin(), names.end(), first[0].external_id), names.end());
  // The home's six real folders (home, .codex, sessions, 2025, 06, 01) are each walked once; a
  // folder first reached through a link is listed once more under its own name, and no further.
  EXPECT_LE(probe_io_counters().folder_listings, 12u);

  test::append(log, R"({"type":"response_item","payload":{"type":"message","role":"assistant"}})" "\n");
  c.now();
  const std::vector<AiSample> second = c.probe.scan();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].external_id, first[0].external_id);  // the same name, scan after scan
  EXPECT_TRUE(second[0].active);
}

}  // namespace
}  // namespace kestrum::probes
