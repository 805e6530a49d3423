// The pi and oh-my-pi probe: its line reader, and the probe over temporary session folders.
#include "probes/pi.h"

#include <gtest/gtest.h>

#include "log_home.h"
#include "probes/registry.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::kNone;

TEST(ParsePiLine, Cases) {
  struct Case {
    const char* line;
    ParsedChatLine want;
    std::uint32_t votes;
  };
  const Case cases[] = {
      {R"({"type":"message","message":{"role":"assistant","model":"m","usage":{"totalTokens":1200,"cost":{"total":0.0042}}}})",
       {{}, "assistant", {}, "m", 1200, 0.0042}, 0},
      {R"({"type":"message","message":{"role":"user","usage":{"totalTokens":12.5,"cost":{"total":1}}}})",
       {{}, "user", {}, {}, 0, 1.0}, 0},
      {R"({"type":"message","message":{"usage":{"totalTokens":-3,"cost":{"total":"1"}}}})", {}, 0},
      {R"({"type":"stats","message":{"role":"user","usage":{"totalTokens":5}},"cwd":"/w"})", {{}, {}, "/w", {}, 0, 0.0}, 0},
      {R"({"type":"message","model":"top","message":{"model":null}})", {}, 0},
      {R"({"type":"model_change","model":"top"})", {{}, {}, {}, "top", 0, 0.0}, 0},
      {R"({"type":"message","model":"top","message":"text"})", {{}, {}, {}, "top", 0, 0.0}, 0},
      {R"({"type":"message","message":{"role":"user","content":"harbor-api"}})", {{}, "user", {}, {}, 0, 0.0}, 1},
      {R"({"type":"message","message":{"role":"assistant","content":[{"type":"text","text":"harbor-api"}]}})",
       {{}, "assistant", {}, {}, 0, 0.0}, 1},
      {R"({"type":"message","message":{"role":"toolResult","content":"harbor-api"}})", {{}, "toolResult", {}, {}, 0, 0.0}, 0},
      {R"({"type":"message","message":{"content":[)"
       R"({"type":"toolCall","arguments":["a","b","c","d"]},)"
       R"({"type":"toolCall","arguments":"src/x"},)"
       R"({"type":"toolCall","arguments":{"file_path":"F","path":2}},)"
       R"({"type":"toolCall","arguments":["1","2","3","4","5"]},)"
       R"({"type":"tool_use","arguments":{"path":"no"}},)"
       R"({"type":"toolCall"}]}})",
       {{"F", "1", "2", "3", "4", "5"}, {}, {}, {}, 0, 0.0}, 0},
      {"7", {}, 0},
  };
  test::LogHome h;
  h.set_projects({{"prj_harbor", "harbor-api"}});
  const auto projects = h.projects.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ChatVotes votes;
    auto parsed = parse_pi_line(c.line, ChatVoteContext{&votes, projects.get()});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, c.want);
    EXPECT_EQ(votes["prj_harbor"], c.votes);
  }
  EXPECT_FALSE(parse_pi_line("{\"type\":\"message\"", std::nullopt));
  EXPECT_FALSE(parse_pi_line("{} {}", std::nullopt));
}

struct Pi : test::LogHome {
  fs::path root = path() / ".pi" / "agent" / "sessions";
  PiProbe probe{"pi", root, projects, clock, env};
};

TEST(PiProbe, SessionAcrossScans) {
  Pi p;
  const fs::path repo = p.repo("src/harbor-api");
  p.set_projects({{"prj_harbor", "harbor-api"}});
  const auto lines = test::split_lines(test::fixture_text("pi-session.jsonl", p.path()));
  ASSERT_EQ(lines.size(), 7u);
  const fs::path log = p.root / "--home-dev-src-harbor-api--" / "2025-06-01T10-00-00-000Z_e7f6a5b4.jsonl";
  const std::string id = path_file_id(log);
  const std::string project = repo.string();

  test::run_steps(p, p.probe, id, {
      {"first sighting", [&] { test::put(log, lines[0] + lines[1] + lines[2]); },
       {.state = SampleState::Working, .model = "claude-sonnet-4-5", .project = project, .chat = "prj_harbor"}},
      {"quiet after the user", nullptr, {.state = SampleState::Running}},
      {"an assistant turn with usage", [&] { test::append(log, lines[3]); },
       {.state = SampleState::Working, .active = true, .tokens = 4320, .cost = 0.01575, .model = "claude-sonnet-4-5",
        .project = project}},
      {"quiet after the assistant", nullptr, {.state = SampleState::WaitingUser}},
      {"a tool result, another turn and a line being written",
       [&] { test::append(log, lines[4] + lines[5] + lines[6]); },
       {.state = SampleState::Working, .active = true, .tokens = 1200, .cost = 0.0042, .model = "claude-opus-4-1",
        .project = project, .chat = "prj_harbor"}},
      {"quiet once", nullptr, {.state = SampleState::WaitingUser, .tokens = 0}},
      {"quiet twice", nullptr, {.state = SampleState::WaitingUser}},
      {"quiet a third time", nullptr, {.present = false}},
      {"shrunk: history again, no usage counted", [&] { test::put(log, lines[0] + lines[3]); },
       {.state = SampleState::Working, .active = false, .tokens = 0, .model = "claude-sonnet-4-5", .project = project}},
      {"removed", [&] { fs::remove(log); }, {.present = false}},
      {"back again: new, its usage is history", [&] { test::put(log, lines[0] + lines[5]); },
       {.state = SampleState::Working, .active = false, .tokens = 0, .model = "claude-opus-4-1", .project = project}},
  });
}

// A log whose working folder is only on its first line: the first read sees it when it lies in the
// last 64 KiB; otherwise the head read supplies it, as written, when it lies in the first 8 KiB.
TEST(PiProbe, HeadWorkingFolder) {
  Pi p;
  const std::string padding =
      R"({"type":"message","message":{"role":"user","content":")" + std::string(1000, 'x') + "\"}}\n";
  std::string history;
  while (history.size() < 70 * 1024) history += padding;

  struct Case {
    const char* name;
    std::string first_line;
    std::string rest;
    std::optional<std::string> project;
  };
  const std::string loose = (p.path() / "loose").string();
  const Case cases[] = {
      {"short log, folder outside any repository", R"({"type":"session","cwd":")" + test::json_text(loose) + "\"}\n",
       padding, loose},
      {"long log: the head supplies the folder", R"({"type":"session","cwd":")" + test::json_text(loose) + "\"}\n",
       history, loose},
      {"the profile folder gets no vote, only the head",
       R"({"type":"session","cwd":")" + test::json_text(p.path().string()) + "\"}\n", padding, p.path().string()},
      {"folder beyond the first 8 KiB", std::string(9000, ' ') + "\n" + R"({"type":"session","cwd":"/far"})" "\n",
       history, kNone},
      {"no folder at all", "", padding, kNone},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path log = p.root / "--home-dev--" / ("case" + std::to_string(n) + ".jsonl");
    ++n;
    test::put(log, c.first_line + c.rest);
    p.now();
    const auto samples = test::by_id(p.probe.scan());
    ASSERT_TRUE(samples.contains(path_file_id(log)));
    EXPECT_EQ(samples.at(path_file_id(log)).project_path, c.project);
  }
}

TEST(PiProbe, TwoToolsDepthAndRegistry) {
  test::LogHome h;
  const ProbeList list = default_probes(h.projects, h.clock, h.env);
  ASSERT_GE(list.size(), 2u);
  Probe& omp = *list[list.size() - 2];
  Probe& pi = *list[list.size() - 1];
  EXPECT_EQ(omp.name(), "oh-my-pi");
  EXPECT_EQ(pi.name(), "pi");
  EXPECT_FALSE(pi.is_available());

  const fs::path pi_root = h.path() / ".pi" / "agent" / "sessions";
  const fs::path omp_root = h.path() / ".omp" / "agent" / "sessions";
  test::put(pi_root / "s.jsonl", "{}\n");
  test::put(pi_root / "a" / "b" / "two.jsonl", "{}\n");
  test::put(pi_root / "a" / "b" / "c" / "three.jsonl", "{}\n");
  test::put(omp_root / "s.jsonl", "{}\n");
  EXPECT_TRUE(pi.is_available());
  EXPECT_TRUE(omp.is_available());
  h.now();
  const auto pi_samples = pi.scan();
  const auto omp_samples = omp.scan();
  ASSERT_EQ(pi_samples.size(), 2u);
  ASSERT_EQ(omp_samples.size(), 1u);
  EXPECT_EQ(omp_samples[0].tool, "oh-my-pi");
  for (const AiSample& s : pi_samples) {
    EXPECT_EQ(s.tool, "pi");
    EXPECT_NE(s.external_id, omp_samples[0].external_id);
    EXPECT_NE(s.external_id, path_file_id(pi_root / "a" / "b" / "c" / "three.jsonl"));
  }
}

}  // namespace
}  // namespace kestrum::probes
