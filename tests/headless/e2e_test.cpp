// The real program end to end in a temporary home: `pair` against the fake server, then `run`
// with a live Claude Code transcript for two ticks, stopped with SIGTERM as `systemctl --user stop`
// does. The program is the test build whose default server URL is the fake server's fixed port and
// whose clock lets a wait pass at once when the test writes its skip file: the 30 s between the
// ticks pass once the test has grown the transcript.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <nlohmann/json.hpp>

#include "core/time_format.h"
#include "probes/log_home.h"
#include "run_world.h"
#include "support/records.h"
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

// ---- one agent per data folder ------------------------------------------------------------------

std::size_t heartbeats_seen(const kestrum::test::FakeServer& server) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r.path() == "/api/desktop/heartbeat" ? 1 : 0;
  return n;
}

std::vector<core::Segment> desktop_segments(std::size_t n) {
  std::vector<core::Segment> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].start = core::format_rfc3339_utc(1767225600 + 60 * static_cast<std::int64_t>(i), 0);
    out[i].end = core::format_rfc3339_utc(1767225660 + 60 * static_cast<std::int64_t>(i), 0);
    out[i].app_name = "Editor";
    out[i].window_title = "notes " + std::to_string(i);
  }
  return out;
}

// The desktop agent quit with unsent segments (the server answered 503) and an AI session of its
// own in pending-upload.json. `status` leaves the file alone; `run` sends the session and keeps
// the segments in the file, through its ticks and its stop: the console agent never sends them and
// never drops them.
TEST(AgentEndToEnd, RunKeepsTheDesktopAgentsUnsentSegments) {
  kestrum::test::TempHome home;
  auto server_holder = test::fixed_port_server();
  kestrum::test::FakeServer& server = *server_holder;
  home.write(".config/kestrum/config.json", test::paired_config());
  const std::vector<core::Segment> segments = desktop_segments(8);
  const std::vector<core::AiSessionOut> sessions = kestrum::test::session_records(1, "desk");
  const fs::path spill = home.data_dir() / "pending-upload.json";
  home.write(".config/kestrum/pending-upload.json", kestrum::test::spill_text(segments, sessions));
  const fs::path skip_file = home.path() / "skip-wait";
  const kestrum::test::EnvChanges env = child_env(kServerUrl, skip_file);

  const kestrum::test::ProgramResult status = kestrum::test::run_program(kAgent, {"status"}, env);
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(kestrum::test::read_file(spill), kestrum::test::spill_text(segments, sessions));

  server.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
  server.route("POST", "/api/ingest", Reply::json(200, "{}"));
  kestrum::test::RunningProgram agent(kAgent, {"run"}, env);
  // Tick 1: the heartbeat, then the session's upload.
  ASSERT_TRUE(kestrum::test::wait_for([&] { return heartbeats_seen(server) == 1; }, 20s)) << agent.err_so_far();
  const std::string segments_only = kestrum::test::spill_text(segments, {});
  EXPECT_TRUE(kestrum::test::wait_for([&] { return kestrum::test::read_file(spill) == segments_only; }, 10s))
      << kestrum::test::read_file(spill);
  home.write("skip-wait", "");  // tick 2
  ASSERT_TRUE(kestrum::test::wait_for([&] { return heartbeats_seen(server) == 2; }, 60s)) << agent.err_so_far();
  agent.terminate();
  const kestrum::test::ProgramResult ran = agent.wait(60s);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;

  EXPECT_EQ(kestrum::test::read_file(spill), segments_only);
  std::vector<std::string> ingests;
  for (const auto& r : server.requests()) {
    if (r.path() == "/api/ingest") ingests.push_back(r.body);
  }
  EXPECT_EQ(ingests, std::vector<std::string>{kestrum::test::ingest_body(sessions)});
  EXPECT_NE(kestrum::test::log_messages(home).find("keeping 8 unsent segment(s) of the desktop agent in pending-upload.json\n"),
            std::string::npos);
}

std::map<std::string, std::string> folder_content(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    out[entry.path().filename().string()] = entry.is_regular_file() ? kestrum::test::read_file(entry.path()) : "(folder)";
  }
  return out;
}

// Whether another process holds the lock on `path` (a file there that nobody locks is not held).
bool lock_held(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::optional<std::int64_t> holder_pid(const fs::path& lock) {
  std::error_code ec;
  if (!fs::exists(lock, ec)) return std::nullopt;
  const nlohmann::json j = nlohmann::json::parse(kestrum::test::read_file(lock), nullptr, false);
  if (!j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer()) return std::nullopt;
  return j["pid"].get<std::int64_t>();
}

// A second `run` on one data folder ends at once, naming the running one and touching no file,
// whatever became of the lock file under the running agent: removed, the folder moved away and a
// restored copy put in its place, or the folder swapped for a link to a copy. `status` and
// `version` still work beside it. The running agent takes its lock file again at its next tick.
TEST(AgentEndToEnd, OneRunPerDataFolderWhateverBecameOfItsLockFile) {
  kestrum::test::TempHome home;
  auto server_holder = test::fixed_port_server();
  kestrum::test::FakeServer& server = *server_holder;
  server.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
  home.write(".config/kestrum/config.json", test::paired_config(R"("tracking":false)"));
  const fs::path data = home.data_dir();
  const fs::path lock = data / "instance.lock";
  const fs::path skip_file = home.path() / "skip-wait";
  const kestrum::test::EnvChanges env = child_env(kServerUrl, skip_file);

  kestrum::test::RunningProgram first(kAgent, {"run"}, env);
  ASSERT_TRUE(kestrum::test::wait_for([&] { return heartbeats_seen(server) == 1; }, 20s)) << first.err_so_far();
  const std::string pid = std::to_string(first.pid());
  const std::string console = "the console agent (kestrum_agent_headless, pid " + pid + ")";
  auto refused = [&](const std::string& who) {
    const std::map<std::string, std::string> before = folder_content(data);
    const kestrum::test::ProgramResult second = kestrum::test::run_program(kAgent, {"run"}, env, 20s);
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_EQ(second.err, "error: " + who + " already runs on the data folder " + data.string() +
                              " — not starting a second agent\n");
    EXPECT_EQ(folder_content(data), before);
  };
  refused(console);
  for (const char* command : {"status", "version"}) {
    const kestrum::test::ProgramResult r = kestrum::test::run_program(kAgent, {command}, env, 20s);
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
  }

  struct Fate {
    const char* name;
    std::function<void()> apply;
    std::string found_as;  // how the later launch names the running agent
  };
  const std::vector<Fate> fates{
      {"removed", [&] { ASSERT_TRUE(fs::remove(lock)); }, "an agent (pid " + pid + ")"},
      {"folder replaced by a restored copy",
       [&] {
         fs::rename(data, home.path() / "kestrum.moved");
         fs::copy(home.path() / "kestrum.moved", data, fs::copy_options::recursive);
       },
       console},
      {"folder swapped for a link",
       [&] {
         fs::copy(data, home.path() / "kestrum.elsewhere", fs::copy_options::recursive);
         fs::rename(data, home.path() / "kestrum.old");
         fs::create_directory_symlink(home.path() / "kestrum.elsewhere", data);
       },
       console},
  };
  std::size_t heartbeats = 1;
  for (const Fate& fate : fates) {
    SCOPED_TRACE(fate.name);
    fate.apply();
    refused(fate.found_as);
    // The next tick takes the lock file at the path again and describes the agent in it.
    home.write("skip-wait", "");
    ++heartbeats;
    ASSERT_TRUE(kestrum::test::wait_for([&] { return heartbeats_seen(server) == heartbeats; }, 60s))
        << first.err_so_far();
    EXPECT_EQ(holder_pid(lock), first.pid());
    EXPECT_TRUE(lock_held(lock));
    refused(console);
  }
  const std::string log = kestrum::test::log_messages(home);
  std::size_t retaken = 0;
  for (std::size_t at = log.find("instance.lock was removed or replaced — taken again\n"); at != std::string::npos;
       at = log.find("instance.lock was removed or replaced — taken again\n", at + 1)) {
    ++retaken;
  }
  EXPECT_EQ(retaken, fates.size()) << log;

  first.terminate();
  const kestrum::test::ProgramResult ran = first.wait(60s);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
}

}  // namespace
}  // namespace kestrum::headless
