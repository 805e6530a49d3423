// The heartbeat: its body, the exchange with the server (replies, statuses, the update header)
// and the state and agents it reports from the tick's samples.
#include "headless/heartbeat.h"

#include <gtest/gtest.h>

#include <thread>

#include "capture/active_agent.h"
#include "headless/heartbeat_state.h"
#include "support/fake_server.h"
#include "support/records.h"
#include "support/temp_home.h"
#include "support/test_clients.h"

namespace kestrum::headless {
namespace {

using namespace std::chrono_literals;
using kestrum::test::FakeServer;
using kestrum::test::Reply;
using probes::AiSample;
using probes::SampleState;

TEST(HeartbeatBody, MembersInOrderAndOptionalOnes) {
  HeadlessHeartbeatBody body;
  body.state = "off";
  EXPECT_EQ(serialize_heartbeat_body(body), R"({"state":"off","until":null,"app":null,"title":null,"done":[]})");

  body.state = "paused";
  body.until = -5;
  body.done = {"c1", "c\"2"};
  EXPECT_EQ(serialize_heartbeat_body(body),
            R"({"state":"paused","until":-5,"app":null,"title":null,"done":["c1","c\"2"]})");

  body = {};
  body.state = "active";
  body.app = "Claude Code";
  body.title = "acme";
  body.agents = {{"claude-code", "acme"}, {"codex", std::nullopt}};
  body.pause_change = core::PauseChange{"pause", 10, std::nullopt};
  EXPECT_EQ(serialize_heartbeat_body(body),
            R"({"state":"active","until":null,"app":"Claude Code","title":"acme","done":[],)"
            R"("agents":[{"tool":"claude-code","title":"acme"},{"tool":"codex","title":null}],)"
            R"("pauseChange":{"kind":"pause","at":10,"until":null}})");
}

HeadlessHeartbeatBody off_body() {
  HeadlessHeartbeatBody body;
  body.state = "off";
  return body;
}

class HeartbeatExchange : public ::testing::Test {
 protected:
  HeartbeatResult exchange(const std::string& url, const std::string& token = "tok") {
    HeadlessHeartbeatBody body;
    body.state = "off";
    return heartbeat_exchange(&client_, url, token, body);
  }
  kestrum::test::ScopedClientKind kind_;  // as in the headless program
  kestrum::test::TempHome home_;          // the log of a reply's excess commands
  FakeServer server_;
  sync::HttpClient client_ = kestrum::test::test_api_client();
};

TEST_F(HeartbeatExchange, PostsTheBodyWithTokenAndClientHeader) {
  server_.route("POST", "/api/desktop/heartbeat",
                Reply::json(200, R"({"commands":[{"id":"c1","kind":"start","minutes":5}],"pause":{"at":1,"source":"web"}})"));
  HeartbeatResult r = exchange(server_.url() + "///");
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(r->commands.size(), 1u);
  EXPECT_EQ(r->commands[0], (core::Command{"c1", "start", 5}));
  EXPECT_EQ(r->pause.kind, core::ReplyPause::Kind::kPause);
  EXPECT_EQ(r->pause.pause, (core::WirePause{1, std::nullopt, "web"}));

  const auto req = server_.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/desktop/heartbeat");  // trailing "/" of the server URL dropped
  EXPECT_EQ(req.body, R"({"state":"off","until":null,"app":null,"title":null,"done":[]})");
  EXPECT_EQ(*req.header("authorization"), "Bearer tok");
  EXPECT_EQ(*req.header("x-kestrum-client"), "agent/0.3.10");
  EXPECT_EQ(*req.header("content-type"), "application/json");
}

TEST_F(HeartbeatExchange, RepliesAndFailures) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> word;  // none: a reply
    core::ReplyPause::Kind pause = core::ReplyPause::Kind::kAbsent;
    std::size_t commands = 0;
  };
  const Case cases[] = {
      {"commands alone", Reply::json(200, R"({"commands":[]})"), std::nullopt, core::ReplyPause::Kind::kAbsent},
      {"pause null", Reply::json(200, R"({"commands":[],"pause":null})"), std::nullopt, core::ReplyPause::Kind::kNull},
      {"timed pause, white space around, other keys",
       Reply::json(200, " \r\n{\"x\":[1,{}],\"commands\":[{\"id\":\"a\",\"kind\":\"stop\"}],\"pause\":"
                        "{\"at\":5,\"until\":65,\"source\":\"s\"},\"prompt\":{\"id\":\"p\",\"name\":\"n\"},"
                        "\"locale\":\"de\"}\t\n"),
       std::nullopt, core::ReplyPause::Kind::kPause, 1},
      {"prompt and locale null", Reply::json(200, R"({"commands":[],"prompt":null,"locale":null})"), std::nullopt},
      {"no commands", Reply::json(200, R"({"pause":null})"), "server"},
      {"commands null", Reply::json(200, R"({"commands":null})"), "server"},
      {"command without kind", Reply::json(200, R"({"commands":[{"id":"a"}]})"), "server"},
      {"prompt without name", Reply::json(200, R"({"commands":[],"prompt":{"id":"p"}})"), "server"},
      {"locale a number", Reply::json(200, R"({"commands":[],"locale":7})"), "server"},
      {"pause without source", Reply::json(200, R"({"commands":[],"pause":{"at":1}})"), "server"},
      {"pause without at", Reply::json(200, R"({"commands":[],"pause":{"source":"s"}})"), "server"},
      {"repeated key", Reply::json(200, R"({"commands":[],"commands":[]})"), "server"},
      {"second value", Reply::json(200, R"({"commands":[]} {})"), "server"},
      {"garbage", Reply::json(200, "<html>"), "server"},
      {"204 without body", Reply::with_status(204), "server"},
      {"cut body", Reply::json(200, R"({"commands":[]})").cut_body_at(5), "server"},
      {"401", Reply::json(401, R"({"commands":[]})"), "signed_out"},
      {"404", Reply::with_status(404), "server"},
      {"409", Reply::json(409, R"({"commands":[]})"), "server"},
      {"413", Reply::with_status(413), "server"},
      {"500", Reply::with_status(500), "server"},
      {"dropped", Reply::drop(), "offline"},
      // A reply too long to be a heartbeat's; one with more commands than a round takes.
      {"300,000 commands", Reply::json(200, kestrum::test::heartbeat_reply_with_commands(300000)), "server"},
      {"150 commands", Reply::json(200, kestrum::test::heartbeat_reply_with_commands(150)), std::nullopt,
       core::ReplyPause::Kind::kAbsent, 100},
  };
  for (const Case& c : cases) {
    Reply reply = c.reply;
    reply.close = true;  // one attempt per case: a dropped kept-alive connection is retried by the client
    server_.enqueue(reply);
    HeartbeatResult r = exchange(server_.url());
    if (c.word) {
      EXPECT_FALSE(r.ok()) << c.name;
      if (!r.ok()) {
        EXPECT_EQ(r.error_text(), *c.word) << c.name;
      }
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
      EXPECT_EQ(r->pause.kind, c.pause) << c.name;
      EXPECT_EQ(r->commands.size(), c.commands) << c.name;
    }
  }
  EXPECT_EQ(kestrum::test::log_messages(home_),
            "heartbeat: reply holds 150 commands — the first 100 are applied, the other 50 ignored\n");
}

TEST_F(HeartbeatExchange, NothingSentWithoutUrlTokenOrClient) {
  EXPECT_EQ(exchange("").error_text(), "offline");
  EXPECT_EQ(exchange("kestrum.example.org").error_text(), "offline");
  EXPECT_EQ(exchange(server_.url(), "").error_text(), "unpaired");
  HeadlessHeartbeatBody body;
  EXPECT_EQ(heartbeat_exchange(nullptr, server_.url(), "tok", body).error_text(), "offline");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(HeartbeatExchange, UpdateHeaderOnEveryStatus) {
  sync::update_required_flag = false;
  server_.enqueue(Reply::json(500, "").header("x-kestrum-update", "required"));
  EXPECT_EQ(exchange(server_.url()).error_text(), "server");
  EXPECT_TRUE(sync::update_required_flag);
  server_.enqueue(Reply::json(401, "").header("x-kestrum-update", "no"));
  EXPECT_EQ(exchange(server_.url()).error_text(), "signed_out");
  EXPECT_FALSE(sync::update_required_flag);
}

TEST_F(HeartbeatExchange, WorkerSendsOnceAndALateAnswerIsDropped) {
  server_.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})").after(300ms));
  {
    auto [sender, receiver] = core::make_oneshot<HeartbeatResult>();
    std::thread worker(headless_heartbeat, off_body(), server_.url(), "tok", client_,
                       std::move(sender));
    core::Polled<HeartbeatResult> early = receiver.receive_until(std::chrono::steady_clock::now() + 50ms);
    EXPECT_EQ(early.kind, core::Polled<HeartbeatResult>::Kind::kEmpty);
    core::Polled<HeartbeatResult> answer = receiver.receive_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_EQ(answer.kind, core::Polled<HeartbeatResult>::Kind::kMessage);
    EXPECT_TRUE(answer.message->ok());
    worker.join();
  }
  // The receiver gone first: the worker's answer is simply dropped.
  auto [sender, receiver] = core::make_oneshot<HeartbeatResult>();
  std::thread worker(headless_heartbeat, off_body(), server_.url(), "tok", std::nullopt,
                     std::move(sender));
  { auto gone = std::move(receiver); }
  worker.join();
}

// ---- state and the active agent ----------------------------------------------------------------

using kestrum::test::working_sample;

core::Config tracking_config() {
  core::Config c;
  c.tracking = true;
  c.device_token = "tok";
  return c;
}

TEST(HeartbeatState, ActiveAgentChoice) {
  struct Case {
    const char* name;
    std::vector<AiSample> samples;
    std::string state;
    std::optional<std::string> app, title;
  };
  AiSample waiting = working_sample("codex", "w", "/srv/w");
  waiting.state = SampleState::WaitingUser;
  AiSample running = working_sample("codex", "r", "/srv/r");
  running.state = SampleState::Running;
  AiSample not_active = working_sample("codex", "n", "/srv/n");
  not_active.active = false;
  AiSample other_source = working_sample("codex", "o", "/srv/o");
  other_source.source = "process";
  AiSample titled = working_sample("claude-code", "t", "/srv/app/");
  titled.title = "   ";
  AiSample named = working_sample("pi", "x", "/srv/app");
  named.title = "\u2003 Fix the login \n";
  const Case cases[] = {
      {"only waiting, running, inactive or other sources", {waiting, running, not_active, other_source}, "off",
       std::nullopt, std::nullopt},
      {"two groups of one: the stronger agent",
       {working_sample("claude-code", "a", "/home/u/work/a", 10), working_sample("codex", "b", "/home/u/work/b", 500)},
       "active", "Claude Code", "a"},
      {"one group: more tokens win",
       {working_sample("codex", "b", "/home/u/work/a", 500), working_sample("claude-code", "a", "/home/u/work/a", 10)},
       "active", "Codex CLI", "a"},
      {"a specific folder before a vague one",
       {working_sample("claude-code", "a", "/home/u/projects"), working_sample("aider", "b", "/home/u/projects/site")},
       "active", "Aider", "site"},
      {"no folder is vague", {working_sample("claude-code", "a", std::nullopt), working_sample("ollama", "b", "/m")},
       "active", "Ollama", "m"},
      {"fewer candidates first",
       {working_sample("claude-code", "a", "/p"), working_sample("claude-code", "b", "/p"), working_sample("gemini-cli", "c", "/q")},
       "active", "Gemini CLI", "q"},
      {"within a group: the stronger agent, then the deeper folder, then the later one",
       {working_sample("codex", "a", "/p"), working_sample("cursor", "b", "/p")}, "active", "Cursor", "p"},
      {"claude-desktop alone", {working_sample("claude-desktop", "a", std::nullopt)}, "active", "Claude", std::nullopt},
      {"unknown tool", {working_sample("someday", "a", "/x/y")}, "active", "AI", "y"},
      {"blank title: the folder's last component", {titled}, "active", "Claude Code", "app"},
      {"title trimmed", {named}, "active", "Pi", "Fix the login"},
  };
  for (const Case& c : cases) {
    HeartbeatState s = build_heartbeat_state(c.samples, tracking_config());
    EXPECT_EQ(s.state, c.state) << c.name;
    EXPECT_EQ(s.app, c.app) << c.name;
    EXPECT_EQ(s.title, c.title) << c.name;
    EXPECT_EQ(s.until, std::nullopt) << c.name;
    if (c.state == "off") {
      EXPECT_TRUE(s.agents.empty()) << c.name;
    }
  }
}

TEST(HeartbeatState, FullTieGoesToTheLaterSample) {
  const std::vector<AiSample> samples = {working_sample("codex", "a", "/p/x", 7), working_sample("codex", "b", "/p/x", 7)};
  EXPECT_EQ(capture::pick_active_probe_sample(samples), &samples[1]);
  EXPECT_EQ(capture::pick_active_probe_sample(std::vector<AiSample>{}), nullptr);
}

TEST(HeartbeatState, AgentsListedOncePerIdAtMost24) {
  std::vector<AiSample> samples;
  for (int i = 0; i < 30; ++i) samples.push_back(working_sample("codex", "id" + std::to_string(i), "/p" + std::to_string(i)));
  samples.insert(samples.begin() + 1, working_sample("claude-code", "id0", "/other"));  // same id, other tool
  AiSample quiet = working_sample("codex", "q", "/q");
  quiet.state = SampleState::Running;
  samples.insert(samples.begin(), quiet);
  HeartbeatState s = build_heartbeat_state(samples, tracking_config());
  ASSERT_EQ(s.agents.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(s.agents[i], (AgentEntry{"codex", "p" + std::to_string(i)})) << i;
  }
}

TEST(HeartbeatState, NotTrackingFromThePause) {
  core::Config c;
  c.device_token = "tok";
  const std::vector<AiSample> samples = {working_sample("codex", "a", "/p")};
  EXPECT_EQ(build_heartbeat_state(samples, c), (HeartbeatState{"off", std::nullopt, std::nullopt, std::nullopt, {}}));
  c.pause = core::Pause{"45min", 1700000000, 1699997300};
  EXPECT_EQ(build_heartbeat_state(samples, c), (HeartbeatState{"paused", 1700000000, std::nullopt, std::nullopt, {}}));
  c.pause = core::Pause{"stopped", std::nullopt, 5};
  EXPECT_EQ(build_heartbeat_state(samples, c).state, "stopped");
  c.pause = core::Pause{"manual", std::nullopt, 5};
  EXPECT_EQ(build_heartbeat_state(samples, c), (HeartbeatState{"paused", std::nullopt, std::nullopt, std::nullopt, {}}));
}

TEST(HeartbeatState, TitlesFromFoldersAndLongTitles) {
  AiSample s = working_sample("codex", "a", std::nullopt);
  EXPECT_EQ(agent_title_for_sample(s), std::nullopt);
  const std::pair<const char*, std::optional<std::string>> folders[] = {
      {"/srv/app/", "app"}, {"/srv/app/.", "app"}, {"/srv/app//", "app"}, {"/", std::nullopt},
      {"/srv/..", std::nullopt}, {"relative", "relative"}, {"/srv/ spaced ", "spaced"}, {"/srv/\xff", std::nullopt},
      {"/srv/   ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [path, title] : folders) {
    s.project_path = path;
    EXPECT_EQ(agent_title_for_sample(s), title) << path;
  }
  std::string long_title;
  for (int i = 0; i < 600; ++i) long_title += "\u00e9";  // two bytes each
  s.title = long_title;
  const std::optional<std::string> cut = agent_title_for_sample(s);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size(), 1000u);
  EXPECT_EQ(*cut, long_title.substr(0, 1000));
  EXPECT_EQ(capture::tool_agent_kind("claude-code"), 10);
  EXPECT_EQ(capture::tool_agent_kind("cursor"), 8);
  EXPECT_EQ(capture::tool_agent_kind("oh-my-pi"), 6);
  EXPECT_EQ(capture::tool_agent_kind("ollama"), 1);
}

}  // namespace
}  // namespace kestrum::headless
