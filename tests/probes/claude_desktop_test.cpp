// The claude-desktop probe: its line reader, and the probe over temporary application folders.
#include "probes/claude_desktop.h"

#include <gtest/gtest.h>

#include "log_home.h"
#include "probes/registry.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using test::kNone;

TEST(ParseClaudeDesktopLine, RolesAndVotes) {
  struct Case {
    const char* line;
    std::optional<std::string> role;
    std::uint32_t orbit_votes;
  };
  const Case cases[] = {
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Orbit"}]}})", "assistant", 1},
      {R"({"role":"ai","content":"Orbit"})", "ai", 1},
      {R"({"type":5,"role":"assistant","content":"Orbit"})", kNone, 0},
      {R"({"type":null,"role":"user","content":"Orbit"})", kNone, 0},
      {R"({"type":"human","content":"Orbit"})", "human", 1},
      {R"({"type":"human","message":{"role":"x"},"content":"Orbit"})", "human", 1},
      {R"({"type":"human","message":{"content":"Nimbus"},"content":"Orbit"})", "human", 0},
      {R"({"type":"user","message":"Orbit","content":"Orbit"})", "user", 1},
      {R"({"type":"system","content":"Orbit"})", "system", 0},
      {R"({"type":"user"})", "user", 0},
      {"[1]", kNone, 0},
  };
  test::LogHome h;
  h.set_projects({{"prj_orbit", "Orbit"}});
  const auto projects = h.projects.snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ChatVotes votes;
    auto parsed = parse_claude_desktop_line(c.line, ChatVoteContext{&votes, projects.get()});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ParsedChatLine{{}, c.role, {}, {}, 0, 0.0}));
    EXPECT_EQ(votes["prj_orbit"], c.orbit_votes);
  }
  EXPECT_FALSE(parse_claude_desktop_line("", std::nullopt));
  EXPECT_FALSE(parse_claude_desktop_line("{", std::nullopt));
}

struct Desktop : test::LogHome {
  ClaudeDesktopProbe probe{claude_desktop_dirs(env), projects, clock, env};
  fs::path sessions(const fs::path& data) const { return data / "Claude" / "local-agent-mode-sessions"; }
};

TEST(ClaudeDesktopProbe, SessionAcrossScans) {
  Desktop d;
  d.set_projects({{"prj_orbit", "Orbit Mobile"}});
  const auto lines = test::split_lines(test::fixture_text("claude-desktop-session.jsonl", d.path()));
  ASSERT_EQ(lines.size(), 7u);
  const fs::path log = d.sessions(*d.env.roaming_app_data_dir()) / "d4c3b2a1" / "session.jsonl";
  const std::string id = path_file_id(log);

  test::run_steps(d, d.probe, id, {
      {"first sighting", [&] { test::put(log, lines[0] + lines[1] + lines[2]); },
       {.state = SampleState::Working, .model = kNone, .project = kNone, .chat = "prj_orbit"}},
      {"quiet after the assistant", nullptr, {.state = SampleState::WaitingUser}},
      {"more lines", [&] { test::append(log, lines[3] + lines[4] + lines[5] + lines[6]); },
       {.state = SampleState::Working, .active = true, .model = kNone, .project = kNone, .chat = "prj_orbit"}},
      {"quiet after a result line", nullptr, {.state = SampleState::Running}},
      {"quiet twice", nullptr, {.state = SampleState::Running}},
      {"quiet a third time", nullptr, {.present = false}},
      {"shrunk: read again from the start", [&] { test::put(log, lines[0] + lines[1]); },
       {.state = SampleState::Working, .active = false, .chat = "prj_orbit"}},
      {"quiet after the user", nullptr, {.state = SampleState::Running}},
      {"removed", [&] { fs::remove(log); }, {.present = false}},
      {"back again: new", [&] { test::put(log, lines[2]); },
       {.state = SampleState::Working, .active = false, .chat = "prj_orbit"}},
      {"matching off", [&] {
         set_chat_projects(d.projects, std::nullopt);
         test::append(log, "\"}]}}\n");
       },
       {.state = SampleState::Working, .active = true, .chat = kNone}},
  });
}

TEST(ClaudeDesktopProbe, FoldersDepthAndAvailability) {
  Desktop d;
  EXPECT_FALSE(d.probe.is_available());
  const fs::path roaming = d.sessions(*d.env.roaming_app_data_dir());
  const fs::path local = d.sessions(*d.env.local_app_data_dir());
  test::put(local / "l.jsonl", "{\"type\":\"user\"}\n");
  test::put(roaming / "a" / "b" / "c" / "three.jsonl", "{}\n");
  test::put(roaming / "a" / "b" / "c" / "d" / "four.jsonl", "{}\n");
  test::put(roaming / "old.jsonl", "{}\n");
  test::shift_mtime(roaming / "old.jsonl", std::chrono::seconds(-700));
  EXPECT_TRUE(d.probe.is_available());
  d.now();
  const auto samples = d.probe.scan();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].external_id, path_file_id(roaming / "a" / "b" / "c" / "three.jsonl"));  // roaming first
  EXPECT_EQ(samples[1].external_id, path_file_id(local / "l.jsonl"));
  for (const AiSample& s : samples) {
    EXPECT_EQ(s.tokens, 0u);
    EXPECT_FALSE(s.project_path);
    EXPECT_FALSE(s.model);
  }

  ClaudeDesktopProbe none({}, d.projects, d.clock, d.env);
  EXPECT_FALSE(none.is_available());
  EXPECT_TRUE(none.scan().empty());
}

}  // namespace
}  // namespace kestrum::probes
