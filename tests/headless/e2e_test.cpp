// The real program end to end in a temporary home: `pair` against the fake server, then `run`
// with a live Claude Code transcript for two ticks, stopped with SIGTERM as `systemctl --user stop`
// does. The program is the test build whose default server URL is the fake server's fixed port and
// whose clock lets a wait pass at once when the test writes its skip file: the 30 s between the
// ticks pass once the test has grown the transcript.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/time_format.h"
#include "probes/log_home.h"
#include "run_world.h"
#include "support/subprocess.h"

namespace kestrum::headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kServerUrl;
using test::Reply;

const fs::path kAgent = KESTRUM_FIXED_SERVER_AGENT;
const fs::path kShipped = KESTRUM_SHIPPED_AGENT;

kestrum::test::EnvChanges child_env(const std::string& server, const fs::path& skip_file) {
  return {{"KESTRUM_UPDATE_URL", server + "/agent/latest.json"},
          {"KESTRUM_NO_AUTO_UPDATE", std::nullopt},
          {"INVOCATION_ID", std::nullopt},
          {"HOSTNAME", "e2e-box"},
          {"KESTRUM_TEST_SKIP_WAIT_FILE", skip_file.string()}};
}

TEST(AgentEndToEnd, PairRunTwoTicksAndStopWithSigterm) {
  kestrum::test::TempHome home;
  auto server_holder = test::fixed_port_server();
  kestrum::test::FakeServer& server = *server_holder;

  const fs::path repo = home.path() / "src" / "acme-web";
  fs::create_directories(repo / ".git");
  const std::vector<std::string> lines =
      probes::test::split_lines(probes::test::fixture_text("claude-code-session.jsonl", home.path()));
  const std::string id = "5b0c2f4e-8a31-4c7d-9e15-3f6a2b8d1c04";
  const fs::path transcript = home.path() / ".claude" / "projects" / "-home-dev-src-acme-web" / (id + ".jsonl");
  probes::test::put(transcript, lines[0] + lines[1]);
  const fs::path skip_file = home.path() / "skip-wait";  // written: the wait in progress ends

  // pair: the claim, then the first poll approves.
  server.enqueue(Reply::json(200, "{}"));
  server.enqueue(Reply::json(200, R"({"status":"ready","token":"e2e-tok"})"));
  const kestrum::test::ProgramResult paired =
      kestrum::test::run_program(kAgent, {"pair", kServerUrl + "/", "ignored"}, child_env(kServerUrl, skip_file));
  ASSERT_EQ(paired.exit_code, 0) << paired.err;
  const std::string code = nlohmann::json::parse(server.requests().at(0).body).at("code");
  EXPECT_EQ(server.requests().at(0).body, R"({"code":")" + code + R"(","name":"e2e-box","os":"linux"})");
  EXPECT_EQ(paired.out, "Open this URL in your OWN browser to connect this server (there's no browser here):\n\n"
                        "  " + kServerUrl + "/connect-device?code=" + code + "\n\n"
                        "Waiting for approval (up to 15 minutes)...\n"
                        "Paired. Run `kestrum-agent run`, or enable the systemd service, to start tracking.\n");
  EXPECT_EQ(paired.err, "");

  // run: tick 1 sees the transcript for the first time.
  server.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
  server.route("POST", "/api/ingest", Reply::json(200, "{}"));
  kestrum::test::RunningProgram agent(kAgent, {"run", "ignored"}, child_env(kServerUrl, skip_file));
  ASSERT_TRUE(server.wait_for_requests(3, 20s)) << agent.err_so_far();
  // Tick 2, 30 s later: the assistant has worked meanwhile.
  for (std::size_t i = 2; i < lines.size(); ++i) probes::test::append(transcript, lines[i]);
  home.write("skip-wait", "");
  ASSERT_TRUE(server.wait_for_requests(5, 60s)) << agent.err_so_far();
  agent.terminate();
  const kestrum::test::ProgramResult ran = agent.wait(60s);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;

  std::vector<std::string> heartbeats, ingests;
  for (const auto& r : server.requests()) {
    if (r.path() == "/api/devices/claim") continue;
    EXPECT_EQ(*r.header("authorization"), "Bearer e2e-tok") << r.path();
    EXPECT_EQ(*r.header("x-kestrum-client"), "agent/0.3.10") << r.path();
    if (r.path() == "/api/desktop/heartbeat") heartbeats.push_back(r.body);
    else if (r.path() == "/api/ingest") ingests.push_back(r.body);
    else ADD_FAILURE() << "unexpected request " << r.target;
  }
  ASSERT_EQ(heartbeats.size(), 2u);
  EXPECT_EQ(heartbeats[0], R"({"state":"off","until":null,"app":null,"title":null,"done":[]})");
  EXPECT_EQ(heartbeats[1], R"({"state":"active","until":null,"app":"Claude Code","title":"acme-web","done":[],)"
                           R"("agents":[{"tool":"claude-code","title":"acme-web"}]})");

  // The live copy of tick 2, then the session itself at the stop: the same content.
  ASSERT_EQ(ingests.size(), 2u);
  EXPECT_EQ(ingests[0], ingests[1]);
  const nlohmann::json body = nlohmann::json::parse(ingests[1]);
  ASSERT_EQ(body.at("aiSessions").size(), 1u);
  const nlohmann::json& s = body["aiSessions"][0];
  const std::string external_id = s.at("externalId");
  ASSERT_TRUE(external_id.starts_with(id + "-r")) << external_id;
  const std::int64_t start = std::stoll(external_id.substr(id.size() + 2));
  EXPECT_EQ(s.at("start"), core::format_rfc3339_utc(start, 0));
  const std::string end = s.at("end");
  EXPECT_TRUE(end == core::format_rfc3339_utc(start + 30, 0) || end == core::format_rfc3339_utc(start + 31, 0)) << end;
  EXPECT_EQ(ingests[1], R"({"segments":[],"aiSessions":[{"tool":"claude-code","start":")" + core::format_rfc3339_utc(start, 0) +
                            R"(","end":")" + end + R"(","workingSec":)" + std::to_string(s.at("workingSec").get<int>()) +
                            R"(,"waitingSec":0,"stalledSec":0,"source":"probe","externalId":")" + external_id +
                            R"(","projectPath":")" + repo.string() +
                            R"(","model":"claude-opus-4-1","tokens":18375,"costUsd":0.7623}]})");
  const int working = s.at("workingSec");
  EXPECT_TRUE(working == 60 || working == 61) << working;

  // On disk: the token, no spill file (everything was sent), and the run's log.
  EXPECT_FALSE(fs::exists(home.data_dir() / "pending-upload.json"));
  const core::Config config = *core::parse_config(kestrum::test::read_file(home.data_dir() / "config.json"));
  EXPECT_EQ(config.device_token, "e2e-tok");
  EXPECT_EQ(config.server_url, kServerUrl);
  EXPECT_TRUE(config.tracking);
  const std::string log = kestrum::test::log_messages(home);
  EXPECT_NE(log.find("probe claude-code detected=true\n"), std::string::npos) << log;
  EXPECT_NE(log.find("headless agent 0.3.10 running, server " + kServerUrl + "\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("stopping — flushing open sessions before exit\n")) << log;
}

TEST(AgentEndToEnd, RunRefusesAnUnpairedDevice) {
  kestrum::test::TempHome home;
  const kestrum::test::ProgramResult r = kestrum::test::run_program(kShipped, {"run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: not paired yet — run `kestrum-agent pair` first.\n");
  EXPECT_EQ(kestrum::test::log_messages(home).find("running"), std::string::npos);
}

}  // namespace
}  // namespace kestrum::headless
