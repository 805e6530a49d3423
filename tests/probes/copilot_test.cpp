// The copilot probe over real chat logs laid out as the VS Code family keeps them on Linux
// (~/.config/Code/User/workspaceStorage/<id>/chatSessions, ...).
#include "probes/copilot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "support/probe_fakes.h"
#include "probes/registry.h"
#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using test::FakeClock;

core::ProjectTerms project(std::string id, std::string name) {
  core::ProjectTerms p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

TEST(CopilotLines, RolesAndVotes) {
  const ChatProjectList list({project("a", "alphaproj"), project("b", "betaproj")});
  struct Case {
    std::string line;
    bool parsed;
    std::optional<std::string> role;
    ChatVotes votes;
  };
  const Case cases[] = {
      {"not json", false, std::nullopt, {}},
      {"", false, std::nullopt, {}},
      {"42", true, std::nullopt, {}},
      {R"({"type":"user.message","data":{"content":"fix alphaproj"}})", true, "user.message", {{"a", 1}}},
      {R"({"type":"assistant.message","data":{"content":["betaproj"]}})", true, "assistant.message", {}},
      {R"({"type":"tool.result","data":{"content":"alphaproj"}})", true, "tool.result", {}},
      // A transcript line is read as one, whatever else it holds.
      {R"({"type":"user.message","kind":0,"data":{"content":"alphaproj"},"v":{"requests":[{"message":{"text":"betaproj"}}]}})",
       true, "user.message", {{"a", 1}}},
      // A "type" that is neither text nor an integer gives no role (and "kind" is not asked), but the
      // line is read as an operation.
      {R"({"type":7})", true, "7", {}},
      {R"({"type":true,"kind":1,"k":["requests",0,"message"],"v":{"text":"alphaproj"}})", true, std::nullopt, {{"a", 1}}},
      {R"({"kind":0,"v":{"requests":[{"message":{"text":"alphaproj"},"response":[{"value":"betaproj"},{"kind":"toolInvocation","value":"betaproj"}]},"x",{"message":{"text":"betaproj"}}]}})",
       true, "0", {{"a", 1}, {"b", 2}}},
      {R"({"kind":0,"v":{"title":"alphaproj"}})", true, "0", {}},
      {R"({"kind":0,"v":[{"message":{"text":"alphaproj"}}]})", true, "0", {}},
      {R"({"kind":2,"k":["requests"],"v":[{"message":{"text":"alphaproj"}}]})", true, "2", {{"a", 1}}},
      {R"({"kind":2,"k":["requests",1],"v":[{"message":{"text":"alphaproj"}}]})", true, "2", {}},
      {R"({"kind":1,"k":["requests",3,"response"],"v":[{"value":"alphaproj"},{"kind":"markdown","value":"betaproj"}]})",
       true, "1", {{"a", 1}}},
      {R"({"kind":2,"k":["requests",3,"response"],"v":[{"value":"betaproj"}]})", true, "2", {{"b", 1}}},
      {R"({"kind":1,"k":["requests",3,"message"],"v":{"text":"betaproj"}})", true, "1", {{"b", 1}}},
      {R"({"kind":2,"k":["requests",3,"message"],"v":{"text":"betaproj"}})", true, "2", {}},
      {R"({"kind":1,"k":["requests",3,"result"],"v":{"text":"betaproj"}})", true, "1", {}},
      {R"({"kind":1,"k":["requests",3,"message"]})", true, "1", {}},
      {R"({"kind":1,"k":[7,3,"message"],"v":{"text":"betaproj"}})", true, "1", {}},
      {R"({"kind":2.0,"k":["requests"],"v":[{"message":{"text":"alphaproj"}}]})", true, std::nullopt, {}},
      {R"({"kind":-1})", true, "-1", {}},
      {R"({"kind":9223372036854775807})", true, "9223372036854775807", {}},
      {R"({"kind":9223372036854775808})", true, std::nullopt, {}},
      {R"({"kind":true})", true, std::nullopt, {}},
      {R"({"type":"turn_end"})", true, "turn_end", {}},
  };
  for (const Case& c : cases) {
    ChatVotes votes;
    const auto parsed = parse_copilot_line(c.line, ChatVoteContext{&votes, &list});
    ASSERT_EQ(parsed.has_value(), c.parsed) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->role, c.role) << c.line;
    EXPECT_EQ(votes, c.votes) << c.line;
    EXPECT_TRUE(parsed->tool_paths.empty() && !parsed->cwd && !parsed->model && parsed->tokens == 0);
    // Without a project list the role is read all the same.
    EXPECT_EQ(parse_copilot_line(c.line, std::nullopt)->role, c.role);
  }
}

// The editors' user folders in a temporary home, and a clock a little ahead of the files.
struct Editors {
  kestrum::test::TempHome home;
  FakeClock clock;
  ChatProjects projects;
  std::vector<fs::path> roots;

  Editors() {
    roots = copilot_user_dirs(platform::system_environment());
    test::set_wall_to_real_time(clock, std::chrono::seconds(5));
  }
  fs::path code() const { return roots.at(0); }
  fs::path write(const fs::path& path, const std::string& content) { return home.write(path, content); }
  void append(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::app);
    out << content;
  }
  CopilotProbe probe() { return CopilotProbe(roots, projects, clock, platform::system_environment()); }
};

std::vector<std::string> ids(const std::vector<AiSample>& samples) {
  std::vector<std::string> out;
  for (const AiSample& s : samples) out.push_back(s.external_id);
  return out;
}

TEST(CopilotProbe, FindsTheSessionLogsOfEveryEditor) {
  Editors e;
  const fs::path ws = e.code() / "workspaceStorage" / "0a1b";
  const fs::path chat = e.write(ws / "chatSessions" / "s1.jsonl", "{}\n");
  const fs::path nested = e.write(ws / "chatSessions" / "sub" / "s2.jsonl", "{}\n");
  e.write(ws / "chatSessions" / "sub" / "deeper" / "s3.jsonl", "{}\n");
  e.write(ws / "chatSessions" / "s4.json", "{}\n");
  const fs::path transcript = e.write(ws / "GitHub.copilot-chat" / "transcripts" / "t1.jsonl", "{}\n");
  const fs::path empty_window = e.write(e.roots[3] / "globalStorage" / "emptyWindowChatSessions" / "e1.jsonl", "{}\n");
  const fs::path old = e.write(e.roots[1] / "workspaceStorage" / "w" / "chatSessions" / "old.jsonl", "{}\n");
  fs::last_write_time(old, fs::file_time_type::clock::now() - seconds(700));
  e.write(e.code() / "workspaceStorage" / "not-a-folder", "x");

  CopilotProbe probe = e.probe();
  ASSERT_TRUE(probe.is_available());
  const auto samples = probe.scan();
  // Per workspace, chat sessions before transcripts; the empty-window logs of the fourth editor last.
  const std::vector<std::string> found = ids(samples);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.begin() + 2),
            (std::set<std::string>{path_file_id(chat), path_file_id(nested)}));
  EXPECT_EQ(found.at(2), path_file_id(transcript));
  EXPECT_EQ(found.at(3), path_file_id(empty_window));
  for (const AiSample& s : samples) {
    EXPECT_EQ(s.tool, "copilot");
    EXPECT_EQ(s.state, SampleState::Working);
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.project_path || s.model || s.title || s.chat_project_id || s.elapsed_sec);
    EXPECT_EQ(s.tokens, 0u);
  }
}

TEST(CopilotProbe, StatesFollowTheLastSpeaker) {
  Editors e;
  set_chat_projects(e.projects, std::vector<core::ProjectTerms>{project("a", "alphaproj"), project("b", "betaproj")});
  const fs::path log = e.write(e.code() / "workspaceStorage" / "w" / "GitHub.copilot-chat" / "transcripts" / "t.jsonl",
                               R"({"type":"user.message","data":{"content":"fix alphaproj"}})" "\n");
  CopilotProbe probe = e.probe();

  struct Step {
    const char* append;
    std::optional<SampleState> state;  // nullopt: not reported
    bool active;
    std::optional<std::string> chat;
  };
  const Step steps[] = {
      {"", SampleState::Working, false, "a"},
      {"", SampleState::Running, false, "a"},  // the user spoke last
      {R"({"type":"assistant.message","data":{"content":"done"}})" "\n", SampleState::Working, true, "a"},
      {"", SampleState::WaitingUser, false, "a"},
      {"", SampleState::WaitingUser, false, "a"},
      {"", std::nullopt, false, std::nullopt},  // quiet for a third scan
      {R"({"type":"user.message","data":{"content":"now betaproj"}})" "\n", SampleState::Working, true, std::nullopt},
      {R"({"type":"session.turn_end"})" "\n", SampleState::Working, true, std::nullopt},
      {"", SampleState::WaitingUser, false, std::nullopt},
      {R"({"kind":1,"k":["requests",0,"message"],"v":{"text":"betaproj"}})" "\n", SampleState::Working, true, "b"},
      {"", SampleState::Running, false, "b"},  // role "1"
      {R"({"kind":2,"k":["requests"],"v":[]})" "\n", SampleState::Working, true, "b"},
      {"", SampleState::WaitingUser, false, "b"},  // role "2"
      {R"({"kind":2.0})" "\n" "not json\n", SampleState::Working, true, "b"},
      {"", SampleState::WaitingUser, false, "b"},  // neither line changed the role
      {R"({"type":"Assistant.Message"})" "\n", SampleState::Working, true, "b"},
      {"", SampleState::Running, false, "b"},  // the tests are case-sensitive
  };
  for (const Step& step : steps) {
    if (*step.append) e.append(log, step.append);
    const auto samples = probe.scan();
    if (!step.state) {
      EXPECT_TRUE(samples.empty()) << step.append;
      continue;
    }
    ASSERT_EQ(samples.size(), 1u) << step.append;
    EXPECT_EQ(samples[0].state, *step.state) << step.append;
    EXPECT_EQ(samples[0].active, step.active) << step.append;
    EXPECT_EQ(samples[0].chat_project_id, step.chat) << step.append;
  }

  // Chat matching off: lines are still read for their roles, and no project is picked.
  set_chat_projects(e.projects, std::nullopt);
  e.append(log, R"({"type":"assistant.message","data":{"content":"alphaproj"}})" "\n");
  const auto off = probe.scan();
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].chat_project_id, std::nullopt);
  EXPECT_EQ(probe.scan().at(0).state, SampleState::WaitingUser);
}

TEST(CopilotProbe, NewWorkspacesWaitForTheNextFolderSearch) {
  Editors e;
  e.write(e.code() / "workspaceStorage" / "w1" / "chatSessions" / "a.jsonl", "{}\n");
  CopilotProbe probe = e.probe();
  EXPECT_EQ(probe.scan().size(), 1u);
  e.write(e.code() / "workspaceStorage" / "w2" / "chatSessions" / "b.jsonl", "{}\n");
  test::advance_monotonic(e.clock, seconds(299));
  EXPECT_EQ(probe.scan().size(), 1u);
  test::advance_monotonic(e.clock, seconds(1));
  EXPECT_EQ(probe.scan().size(), 2u);
}

TEST(CopilotProbe, Availability) {
  Editors e;
  EXPECT_FALSE(e.probe().is_available());
  fs::create_directories(e.roots[2] / "globalStorage");
  EXPECT_TRUE(e.probe().is_available());
  CopilotProbe rootless({}, e.projects, e.clock);
  EXPECT_FALSE(rootless.is_available());
  EXPECT_TRUE(rootless.scan().empty());
}

}  // namespace
}  // namespace kestrum::probes
