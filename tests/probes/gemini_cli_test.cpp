// The gemini-cli probe: its line reader, and the probe over a temporary ~/.gemini/tmp.
#include "probes/gemini_cli.h"

#include <gtest/gtest.h>

#include "log_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::kNone;

TEST(ParseGeminiLine, RolesAndVotes) {
  struct Case {
    const char* line;
    std::optional<std::string> role;
    std::uint32_t votes;
  };
  const Case cases[] = {
      {R"({"type":"user","content":"fix billing-service"})", "user", 1},
      {R"({"type":"gemini","content":[{"text":"billing-service"}]})", "gemini", 1},
      {R"({"type":"model","content":[{"text":"billing-service","thought":true}]})", "model", 0},
      {R"({"type":"assistant","content":[{"type":"text","text":"billing-service"}]})", "assistant", 1},
      {R"({"type":"Model","content":"billing-service"})", "Model", 0},
      {R"({"type":"info","content":"billing-service"})", "info", 0},
      {R"({"type":3,"content":"billing-service"})", kNone, 0},
      {R"({"content":"billing-service"})", kNone, 0},
      {R"({"type":"user"})", "user", 0},
      {"\"user\"", kNone, 0},
  };
  test::LogHome h;
  h.set_projects({{"prj_billing", "Billing Service"}});
  const auto projects = h.projects.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ChatVotes votes;
    auto parsed = parse_gemini_line(c.line, ChatVoteContext{&votes, projects.get()});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ParsedChatLine{{}, c.role, {}, {}, 0, 0.0}));
    EXPECT_EQ(votes["prj_billing"], c.votes);
  }
  EXPECT_FALSE(parse_gemini_line("", std::nullopt));
}

struct Gemini : test::LogHome {
  fs::path root = path() / ".gemini" / "tmp";
  GeminiCliProbe probe{root, projects, clock, env};
};

TEST(GeminiCliProbe, ChatAcrossScans) {
  Gemini g;
  g.set_projects({{"prj_billing", "billing-service"}});
  const auto lines = test::split_lines(test::fixture_text("gemini-chat.jsonl", g.path()));
  ASSERT_EQ(lines.size(), 6u);
  const fs::path log = g.root / "4f9a0c2e" / "chats" / "session-2025-06-01T10-00.jsonl";
  const std::string id = path_file_id(log);

  test::run_steps(
      g, g.probe, id,
      {
          {"first sighting",
           [&] { test::put(log, lines[0] + lines[1]); },
           {.state = SampleState::Working, .model = kNone, .project = kNone, .chat = "prj_billing"}},
          {"quiet after gemini", nullptr, {.state = SampleState::WaitingUser}},
          {"an info line", [&] { test::append(log, lines[2]); }, {.state = SampleState::Working, .active = true}},
          {"quiet after info", nullptr, {.state = SampleState::Running}},
          {"user and model, and a line still being written",
           [&] { test::append(log, lines[3] + lines[4] + lines[5]); },
           {.state = SampleState::Working, .active = true, .chat = "prj_billing"}},
          {"quiet after the model", nullptr, {.state = SampleState::WaitingUser}},
          {"the user line completes",
           [&] { test::append(log, " thanks\",\"timestamp\":\"x\"}\n"); },
           {.state = SampleState::Working, .active = true}},
          {"quiet after the user", nullptr, {.state = SampleState::Running}},
          {"matching off: roles still read, no project",
           [&] {
             set_chat_projects(g.projects, std::nullopt);
             test::append(log, lines[1]);
           },
           {.state = SampleState::Working, .active = true, .chat = kNone}},
          {"quiet after gemini again", nullptr, {.state = SampleState::WaitingUser, .chat = kNone}},
          {"shrunk: read again from the start", [&] { test::put(log, lines[0]); },
           {.state = SampleState::Working, .active = false}},
          {"quiet after the user", nullptr, {.state = SampleState::Running}},
          {"removed", [&] { fs::remove(log); }, {.present = false}},
          {"back again: new", [&] { test::put(log, lines[4]); }, {.state = SampleState::Working, .active = false}},
          {"quiet after the model", nullptr, {.state = SampleState::WaitingUser}},
      });
}

TEST(GeminiCliProbe, SearchDepthAndCache) {
  Gemini g;
  test::put(g.root / "top.jsonl", "{}\n");
  test::put(g.root / "a" / "b" / "c" / "three.jsonl", "{}\n");
  test::put(g.root / "a" / "b" / "c" / "d" / "four.jsonl", "{}\n");
  g.now();
  std::vector<std::string> ids;
  for (const AiSample& s : g.probe.scan()) ids.push_back(s.external_id);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> want = {path_file_id(g.root / "top.jsonl"),
                                   path_file_id(g.root / "a" / "b" / "c" / "three.jsonl")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ids, want);

  // A folder created after the search is seen from the first scan at least 300 s after it.
  test::put(g.root / "new" / "fresh.jsonl", "{}\n");
  auto has_fresh = [&] {
    for (const AiSample& s : g.probe.scan()) {
      if (s.external_id == path_file_id(g.root / "new" / "fresh.jsonl")) return true;
    }
    return false;
  };
  int scans = 0;
  while (!has_fresh() && scans < 20) {
    g.now();
    ++scans;
  }
  EXPECT_EQ(scans, 10);  // 10 ticks of 30 s

  GeminiCliProbe none(std::nullopt, g.projects, g.clock, g.env);
  EXPECT_FALSE(none.is_available());
  EXPECT_TRUE(none.scan().empty());
}

}  // namespace
}  // namespace kestrum::probes
