// The run loop tick by tick against the fake device-API server: start-up and the spill replay,
// heartbeats with commands and pauses, parking and resuming, the upload backoff, the settings
// reload, the chat-project list, AI sessions from a real Claude Code transcript, and the stop
// path. Clocks move only when a test moves them; every request body and log line is checked.
#include "headless/run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/outbox.h"
#include "core/time_format.h"
#include "probes/log_home.h"
#include "support/env.h"
#include "support/records.h"
#include "run_world.h"
#include "support/subprocess.h"

namespace kestrum::headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kServerUrl;
using test::paired_config;
using test::Reply;
using test::RunWorld;
using kestrum::test::ingest_body;
using kestrum::test::spill_text;

constexpr std::string_view kHeartbeat = "/api/desktop/heartbeat";
constexpr std::string_view kIngest = "/api/ingest";
constexpr std::string_view kProjects = "/api/devices/projects";

std::string heartbeat(const std::string& state, const std::vector<std::string>& done = {},
                      std::optional<std::int64_t> until = std::nullopt) {
  HeadlessHeartbeatBody body;
  body.state = state;
  body.until = until;
  body.done = done;
  return serialize_heartbeat_body(body);
}

std::vector<core::AiSessionOut> sessions(std::size_t n) { return kestrum::test::session_records(n, "old"); }

// The log without the start-up's probe lines.
std::string log_without_probes(const RunWorld& world) {
  std::string out;
  for (const std::string& line : kestrum::test::split_lines(world.log())) {
    if (line.starts_with("probe ") && line.find(" detected=") != std::string::npos) continue;
    out += line + "\n";
  }
  return out;
}

core::Config config_on_disk(const RunWorld& world) {
  Result<core::Config> c = core::parse_config(kestrum::test::read_file(world.data("config.json")));
  EXPECT_TRUE(c.ok());
  return c.ok() ? *c : core::Config{};
}

// ---- start-up -----------------------------------------------------------------------------------

// The spill file's sessions are replayed and sent first; its segments are the desktop agent's,
// kept in the file (never sent, never dropped here) for the desktop agent to send.
TEST(RunStartup, ReplaysTheSpillFileAndUploadsItFirst) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false)"));
  std::vector<core::Segment> segments(2);
  segments[0].start = "2026-01-01T00:00:00+00:00";
  segments[0].end = segments[1].start = "2026-01-01T00:01:00+00:00";
  segments[1].end = "2026-01-01T00:02:00+00:00";
  segments[0].app_name = "Terminal";
  segments[1].app_name = "Editor";
  const std::vector<core::AiSessionOut> old = sessions(3);
  world.home.write(".config/kestrum/pending-upload.json", "\n " + spill_text(segments, old) + " \n");

  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  EXPECT_EQ(state.buffer, old);
  EXPECT_EQ(state.kept_segments, segments);
  EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), spill_text(segments, old));
  EXPECT_EQ(log_without_probes(world),
            "keeping 2 unsent segment(s) of the desktop agent in pending-upload.json\n"
            "replaying 3 unsent AI session(s) from the last run\n"
            "headless agent 0.3.10 running, server " + kServerUrl + "\n");

  EXPECT_EQ(run_tick(state, env), TickEnd::kContinue);
  EXPECT_EQ(world.bodies(std::string(kHeartbeat)), std::vector<std::string>{heartbeat("off")});
  EXPECT_EQ(world.bodies(std::string(kIngest)), std::vector<std::string>{ingest_body(old)});
  EXPECT_TRUE(state.buffer.empty());
  EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), spill_text(segments, {}));
  flush_and_stop(state, env);
  EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), spill_text(segments, {}));
}

TEST(RunStartup, UnreadableOrEmptySpillFiles) {
  {
    RunWorld world;
    world.write_config(paired_config());
    world.home.write(".config/kestrum/pending-upload.json", "{\"segments\":[],\"ai_sessions\":[]} x");
    RunState state = world.start(world.env());
    EXPECT_TRUE(state.buffer.empty());
    EXPECT_FALSE(fs::exists(world.data("pending-upload.json")));
    EXPECT_EQ(log_without_probes(world),
              "spill file unreadable, discarding (trailing characters at line 1 column 34)\n"
              "headless agent 0.3.10 running, server " + kServerUrl + "\n");
    // Kept aside for a look instead of deleted.
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(world.home.data_dir())) {
      if (entry.path().filename().string().starts_with("pending-upload.bad-")) ++kept;
    }
    EXPECT_EQ(kept, 1u);
  }
  {
    // Only the desktop agent's segments: the file stays as it is.
    RunWorld world;
    world.write_config(paired_config());
    const std::string desktop_only = R"({"segments":[{"start":"a","end":"b","appName":"c","idleSec":0}],"ai_sessions":[]})";
    world.home.write(".config/kestrum/pending-upload.json", desktop_only);
    RunState state = world.start(world.env());
    EXPECT_TRUE(state.buffer.empty());
    EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), desktop_only);
    EXPECT_EQ(log_without_probes(world), "keeping 1 unsent segment(s) of the desktop agent in pending-upload.json\n"
                                         "headless agent 0.3.10 running, server " + kServerUrl + "\n");
  }
  {
    // No records at all: the file goes.
    RunWorld world;
    world.write_config(paired_config());
    world.home.write(".config/kestrum/pending-upload.json", R"({"segments":[],"ai_sessions":[]})");
    RunState state = world.start(world.env());
    EXPECT_TRUE(state.buffer.empty());
    EXPECT_FALSE(fs::exists(world.data("pending-upload.json")));
    EXPECT_EQ(log_without_probes(world), "headless agent 0.3.10 running, server " + kServerUrl + "\n");
  }
}

// A run killed halfway through a write left its temporary files; the next one removes them.
TEST(RunStartup, TemporaryFilesOfAnEarlierRunAreRemoved) {
  RunWorld world;
  world.write_config(paired_config());
  world.home.write(".config/kestrum/config.json.tmp", R"({"device_token":"tok-)");
  world.home.write(".config/kestrum/pending-upload.json.tmp", "");
  RunState state = world.start(world.env());
  EXPECT_FALSE(fs::exists(world.data("config.json.tmp")));
  EXPECT_FALSE(fs::exists(world.data("pending-upload.json.tmp")));
  EXPECT_EQ(state.config.device_token, "tok-1");
}

TEST(RunStartup, NotPairedStartsNothing) {
  RunWorld world;
  world.write_config(R"({"server_url":")" + kServerUrl + R"(","device_token":"","tracking":true,"screenshots":false,"ocr":false})");
  testing::internal::CaptureStderr();
  std::optional<RunState> state = run_startup(world.env(), world.stop);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(state.has_value());
  EXPECT_EQ(err, "error: not paired yet — run `kestrum-agent pair` first.\n");
  EXPECT_EQ(world.log(), "");
}

// ---- heartbeat, commands, pauses -----------------------------------------------------------------

TEST(RunHeartbeat, CommandsPausesAndDoneIds) {
  RunWorld world;
  world.write_config(paired_config(
      R"("tracking":false,"pause":{"reason":"stopped","at":100},"pending_pause_change":{"kind":"pause","at":5,"until":null})"));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);

  auto tick = [&] {
    EXPECT_EQ(run_tick(state, env), TickEnd::kContinue);
    world.advance(30s);
  };
  world.server.enqueue(Reply::json(200, R"({"commands":[{"id":"c1","kind":"start"}],"pause":null})"));
  tick();
  EXPECT_TRUE(state.config.tracking);
  core::Config disk = config_on_disk(world);
  EXPECT_TRUE(disk.tracking);
  EXPECT_FALSE(disk.pause.has_value());
  EXPECT_EQ(disk.pending_pause_change, (core::PauseChange{"pause", 5, std::nullopt}));  // neither sent nor cleared

  world.server.enqueue(Reply::json(200, R"({"commands":[{"id":"c2","kind":"lock"},{"id":"c3","kind":"start"}]})"));
  tick();
  world.server.enqueue(Reply::with_status(500));
  tick();
  tick();  // the ids of the reply before the failure go again
  tick();

  EXPECT_EQ(world.bodies(std::string(kHeartbeat)),
            (std::vector<std::string>{heartbeat("stopped"), heartbeat("off", {"c1"}), heartbeat("off", {"c2", "c3"}),
                                      heartbeat("off", {"c2", "c3"}), heartbeat("off")}));
  EXPECT_EQ(log_without_probes(world),
            "headless agent 0.3.10 running, server " + kServerUrl + "\n"
            "heartbeat: remote start applied\n"
            "heartbeat: bridge command lock acknowledged (reply.pause is authoritative)\n"
            "heartbeat: remote start ignored (device not stopped)\n");
  for (const auto& r : world.server.requests()) {
    EXPECT_EQ(*r.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(*r.header("x-kestrum-client"), "agent/0.3.10");
  }
}

// A command kind from the server is text from outside: a line feed in it (its first 64
// characters are logged) cannot write an entry of its own into agent.log.
TEST(RunHeartbeat, CommandKindCannotForgeLogEntries) {
  RunWorld world;
  world.write_config(paired_config());
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  world.server.enqueue(Reply::json(
      200, R"({"commands":[{"id":"c1","kind":"start\n2025-01-01T00:00:00Z fake log line"},)"
           R"({"id":"c2","kind":"\r\u001b[2K\u2028x"}]})"));
  EXPECT_EQ(run_tick(state, env), TickEnd::kContinue);
  const std::string log = kestrum::test::read_file(world.data("agent.log"));
  const std::vector<std::string> lines = kestrum::test::split_lines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[lines.size() - 2].substr(lines[lines.size() - 2].find(' ') + 1),
            "heartbeat: bridge command start\\n2025-01-01T00:00:00Z fake log line acknowledged (reply.pause is "
            "authoritative)");
  EXPECT_EQ(lines.back().substr(lines.back().find(' ') + 1),
            "heartbeat: bridge command \\r\\x1b[2K\\u2028x acknowledged (reply.pause is authoritative)");
  for (const std::string& line : lines) EXPECT_FALSE(line.starts_with("2025-01-01T00:00:00Z")) << line;
  EXPECT_EQ(log.find('\r'), std::string::npos);
}

TEST(RunHeartbeat, ServerPauseThenItsExpiry) {
  RunWorld world;
  world.write_config(paired_config());
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  const std::int64_t until = world.unix_now() + 45;
  world.server.enqueue(Reply::json(
      200, R"({"commands":[],"pause":{"at":)" + std::to_string(world.unix_now()) + R"(,"until":)" + std::to_string(until) +
               R"(,"source":"dashboard"}})"));
  (void)run_tick(state, env);
  EXPECT_FALSE(state.config.tracking);
  EXPECT_EQ(state.config.pause, (core::Pause{"1min", until, world.unix_now()}));
  EXPECT_EQ(config_on_disk(world).pause, state.config.pause);

  // A reply that repeats the pause saves nothing; one without a word on it changes nothing.
  const auto written = fs::last_write_time(world.data("config.json"));
  world.server.enqueue(Reply::json(
      200, R"({"commands":[],"pause":{"at":)" + std::to_string(world.unix_now()) + R"(,"until":)" + std::to_string(until) +
               R"(,"source":"dashboard"}})"));
  world.advance(30s);
  (void)run_tick(state, env);
  EXPECT_EQ(fs::last_write_time(world.data("config.json")), written);

  world.advance(15s);  // the pause's end
  (void)run_tick(state, env);
  EXPECT_TRUE(state.config.tracking);
  EXPECT_FALSE(state.config.pause.has_value());
  EXPECT_TRUE(config_on_disk(world).tracking);
  EXPECT_EQ(world.bodies(std::string(kHeartbeat)),
            (std::vector<std::string>{heartbeat("off"), heartbeat("paused", {}, until), heartbeat("off")}));
  EXPECT_EQ(log_without_probes(world), "headless agent 0.3.10 running, server " + kServerUrl + "\n");
}

// The server's pause of five minutes, then the wall clock set back a day: the pause still ends
// five minutes after the agent first saw it (by the monotonic clock), not a day later.
TEST(RunHeartbeat, ServerPauseOutlivesNoClockSetBack) {
  RunWorld world;
  world.write_config(paired_config());
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  const std::int64_t at = world.unix_now();
  world.server.enqueue(Reply::json(200, R"({"commands":[],"pause":{"at":)" + std::to_string(at) + R"(,"until":)" +
                                            std::to_string(at + 300) + R"(,"source":"dashboard"}})"));
  (void)run_tick(state, env);  // the pause arrives
  world.advance(30s);
  (void)run_tick(state, env);  // the tick that first sees it
  world.clock.set_wall_sec(world.unix_now() - 86400);
  for (int i = 0; i < 8; ++i) {
    world.advance(30s);
    (void)run_tick(state, env);
    EXPECT_FALSE(state.config.tracking) << i;
  }
  world.advance(30s);  // five minutes after the pause began
  (void)run_tick(state, env);
  EXPECT_TRUE(state.config.tracking);
  EXPECT_FALSE(state.config.pause.has_value());
  EXPECT_FALSE(state.config.pending_pause_change.has_value());  // the server ends its pause itself
  EXPECT_TRUE(config_on_disk(world).tracking);
}

TEST(RunHeartbeat, LateAnswerIsOfflineAndNeverApplied) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false,"pause":{"reason":"stopped","at":100})"));
  RunEnvironment env = world.env();
  env.heartbeat_wait = 200ms;
  RunState state = world.start(env);
  world.server.enqueue(Reply::json(200, R"({"commands":[{"id":"late","kind":"start"}],"pause":null})").after(1s));
  (void)run_tick(state, env);
  EXPECT_FALSE(state.config.tracking);
  std::this_thread::sleep_for(1500ms);  // the late worker answers into the void
  (void)run_tick(state, env);
  EXPECT_FALSE(state.config.tracking);
  EXPECT_EQ(world.bodies(std::string(kHeartbeat)),
            (std::vector<std::string>{heartbeat("stopped"), heartbeat("stopped")}));
  EXPECT_EQ(log_without_probes(world), "headless agent 0.3.10 running, server " + kServerUrl + "\n");
}

// ---- parking, new token, backoff -------------------------------------------------------------------

TEST(RunParking, HeartbeatRejectsTheTokenUntilANewOneIsInTheFile) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false)"));
  const std::vector<core::AiSessionOut> old = sessions(5);
  world.home.write(".config/kestrum/pending-upload.json", spill_text({}, old));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);

  world.server.enqueue(Reply::with_status(401));
  (void)run_tick(state, env);  // tick 1: parked before the upload step
  EXPECT_TRUE(state.parked);
  for (int tick = 2; tick <= 10; ++tick) (void)run_tick(state, env);  // tick 10 reloads: same token
  EXPECT_TRUE(state.parked);
  EXPECT_EQ(world.count(std::string(kHeartbeat)), 1u);
  EXPECT_EQ(world.count(std::string(kIngest)), 0u);
  EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), spill_text({}, old));

  world.write_config(paired_config(R"("tracking":false,"chat_project_matching":false)", "tok-2"));
  for (int tick = 11; tick <= 20; ++tick) (void)run_tick(state, env);  // tick 20: the new token
  EXPECT_FALSE(state.parked);
  EXPECT_EQ(world.bodies(std::string(kIngest)), std::vector<std::string>{ingest_body(old)});
  EXPECT_EQ(*world.server.requests().back().header("authorization"), "Bearer tok-2");
  EXPECT_FALSE(fs::exists(world.data("pending-upload.json")));
  (void)run_tick(state, env);
  EXPECT_EQ(world.count(std::string(kHeartbeat)), 2u);
  EXPECT_EQ(*world.server.requests().back().header("authorization"), "Bearer tok-2");
  EXPECT_EQ(log_without_probes(world),
            "replaying 5 unsent AI session(s) from the last run\n"
            "headless agent 0.3.10 running, server " + kServerUrl + "\n"
            "heartbeat: device token rejected (401), parking until re-paired\n"
            "new device token found — resuming uploads\n");
}

TEST(RunParking, UploadRejectsTheTokenAndANewTokenWithNothingWaiting) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false)"));
  world.home.write(".config/kestrum/pending-upload.json", spill_text({}, sessions(2)));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  world.server.route("POST", std::string(kIngest), Reply::with_status(401));
  (void)run_tick(state, env);
  EXPECT_TRUE(state.parked);
  EXPECT_EQ(state.buffer.size(), 2u);
  for (int tick = 2; tick <= 9; ++tick) (void)run_tick(state, env);
  EXPECT_EQ(world.count(std::string(kHeartbeat)), 1u);
  EXPECT_EQ(world.count(std::string(kIngest)), 1u);

  // A new token while sessions wait: the upload runs in the reload's tick and parks again.
  world.write_config(paired_config(R"("tracking":false)", "tok-2"));
  (void)run_tick(state, env);
  EXPECT_EQ(world.count(std::string(kIngest)), 2u);
  EXPECT_TRUE(state.parked);
  EXPECT_EQ(state.buffer.size(), 2u);
  EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), spill_text({}, sessions(2)));
  EXPECT_EQ(log_without_probes(world),
            "replaying 2 unsent AI session(s) from the last run\n"
            "headless agent 0.3.10 running, server " + kServerUrl + "\n"
            "device token rejected (401) — uploads paused; re-pair with `kestrum-agent pair`\n"
            "new device token found — resuming uploads\n"
            "device token rejected (401) — uploads paused; re-pair with `kestrum-agent pair`\n");

  // With nothing waiting, a newer token simply unparks.
  state.buffer.clear();
  world.write_config(paired_config(R"("tracking":false)", "tok-3"));
  for (int tick = 11; tick <= 20; ++tick) (void)run_tick(state, env);
  EXPECT_FALSE(state.parked);
  EXPECT_EQ(world.count(std::string(kHeartbeat)), 1u);  // tick 20 reloads after its heartbeat step
  (void)run_tick(state, env);
  EXPECT_EQ(world.count(std::string(kHeartbeat)), 2u);
  EXPECT_EQ(*world.server.requests().back().header("authorization"), "Bearer tok-3");
}

TEST(RunUpload, BackoffCountedInTicks) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false)"));
  world.home.write(".config/kestrum/pending-upload.json", spill_text({}, sessions(2)));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  world.server.route("POST", std::string(kIngest), Reply::with_status(503));

  // The wall clock's 250000000 ns give the jitter: skips of 2 + 0, 4 + 1 and 8 + 0 ticks.
  std::vector<int> attempts;
  for (int tick = 1; tick <= 25; ++tick) {
    const std::size_t before = world.count(std::string(kIngest));
    if (tick == 19) world.server.route("POST", std::string(kIngest), Reply::json(200, "{}"));
    (void)run_tick(state, env);
    if (world.count(std::string(kIngest)) > before) attempts.push_back(tick);
    world.advance(30s);
  }
  EXPECT_EQ(attempts, (std::vector<int>{1, 4, 10, 19}));
  EXPECT_TRUE(state.buffer.empty());
  EXPECT_EQ(state.backoff.failures, 0u);
  EXPECT_EQ(state.backoff.skip_ticks, 0u);
  const std::string retry = "upload incomplete, 2 session(s) kept for retry: Retryable(\"ingest returned 503\")\n";
  EXPECT_EQ(log_without_probes(world), "replaying 2 unsent AI session(s) from the last run\n"
                                       "headless agent 0.3.10 running, server " + kServerUrl + "\n" +
                                           retry + retry + retry);
}

// ---- settings reload and the chat-project list -------------------------------------------------------

TEST(RunReload, ChatMatchingFromTheFileAndTheProjectList) {
  RunWorld world;
  world.write_config(paired_config());
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  world.server.route("GET", std::string(kProjects),
                     Reply::json(200, R"({"projects":[{"id":"p1","name":"Acme","personal":false}]})"));
  auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      (void)run_tick(state, env);
      world.advance(30s);
    }
  };
  ticks(9);
  EXPECT_EQ(world.count(std::string(kProjects)), 0u);
  // Switched on in the file, with other settings the loop does not take.
  world.write_config(paired_config(R"("tracking":false,"chat_project_matching":true,"auto_update":false)"));
  ticks(1);  // tick 10 reloads after its scan
  EXPECT_TRUE(state.config.chat_project_matching);
  EXPECT_TRUE(state.config.tracking);
  EXPECT_TRUE(state.config.auto_update);
  EXPECT_EQ(world.count(std::string(kProjects)), 0u);
  ticks(21);  // ticks 11 to 31: fetched at once, then 600 s later
  EXPECT_EQ(world.count(std::string(kProjects)), 2u);
  ASSERT_NE(state.chat_projects.snapshot(), nullptr);
  EXPECT_EQ(state.chat_projects.snapshot()->projects()[0].id, "p1");

  // Failures keep the list, are logged and retried on every tick; a 401 does not park.
  world.server.route("GET", std::string(kProjects), Reply::with_status(500));
  world.advance(600s);
  ticks(1);
  world.server.route("GET", std::string(kProjects), Reply::with_status(401));
  ticks(1);
  world.server.route("GET", std::string(kProjects), Reply::json(200, R"({"projects":"no"})"));
  ticks(1);
  EXPECT_FALSE(state.parked);
  ASSERT_NE(state.chat_projects.snapshot(), nullptr);
  EXPECT_EQ(world.count(std::string(kProjects)), 5u);
  const std::string log = log_without_probes(world);
  EXPECT_TRUE(log.ends_with("chat project matching: project list fetch failed: server\n"
                            "chat project matching: project list fetch failed: signed_out\n"
                            "chat project matching: project list fetch failed: server\n"))
      << log;
  for (const auto& r : world.server.requests()) {
    if (r.path() == kProjects) {
      EXPECT_EQ(*r.header("authorization"), "Bearer tok-1");
    }
  }

  // Switched off again: the reload of tick 40 takes it, and the list goes at the next tick.
  world.write_config(paired_config(R"("tracking":true)"));
  ticks(6);  // ticks 35 to 40
  EXPECT_FALSE(state.config.chat_project_matching);
  EXPECT_NE(state.chat_projects.snapshot(), nullptr);
  ticks(1);
  EXPECT_EQ(state.chat_projects.snapshot(), nullptr);
}

TEST(RunReload, BrokenAndRemovedConfigKeepTheLoopGoing) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":true,"chat_project_matching":true)"));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  world.server.route("GET", std::string(kProjects), Reply::json(200, R"({"projects":[]})"));
  for (int tick = 1; tick <= 9; ++tick) (void)run_tick(state, env);
  world.write_config("{\"server_url\":");
  (void)run_tick(state, env);  // tick 10
  EXPECT_FALSE(state.config.chat_project_matching);
  EXPECT_EQ(state.config.device_token, "tok-1");
  fs::remove(world.data("config.json"));
  for (int tick = 11; tick <= 20; ++tick) (void)run_tick(state, env);
  (void)run_tick(state, env);
  EXPECT_EQ(world.count(std::string(kHeartbeat)), 21u);
  EXPECT_EQ(*world.server.requests().back().header("authorization"), "Bearer tok-1");
  std::size_t bad = 0;
  for (const auto& entry : fs::directory_iterator(world.home.data_dir())) {
    if (entry.path().filename().string().starts_with("config.bad-")) ++bad;
  }
  EXPECT_EQ(bad, 1u);
  EXPECT_NE(log_without_probes(world).find("config.json unreadable (EOF while parsing a value at line 1 column 14)"),
            std::string::npos)
      << world.log();
}

// ---- AI sessions from a real transcript ----------------------------------------------------------------

TEST(RunSessions, ClaudeCodeTranscriptTickByTick) {
  RunWorld world;
  const fs::path repo = world.home.path() / "src" / "acme-web";
  fs::create_directories(repo / ".git");
  const std::vector<std::string> lines =
      probes::test::split_lines(probes::test::fixture_text("claude-code-session.jsonl", world.home.path()));
  ASSERT_EQ(lines.size(), 8u);
  const std::string id = "5b0c2f4e-8a31-4c7d-9e15-3f6a2b8d1c04";
  const fs::path transcript = world.home.path() / ".claude" / "projects" / "-home-dev-src-acme-web" / (id + ".jsonl");
  probes::test::put(transcript, lines[0] + lines[1]);
  world.write_config(paired_config(R"("tracking":true,"chat_project_matching":true)"));
  world.server.route("GET", std::string(kProjects),
                     Reply::json(200, R"({"projects":[{"id":"prj_acme","name":"acme-web","personal":false}]})"));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  const std::int64_t t0 = world.unix_now();
  EXPECT_NE(world.log().find("probe claude-code detected=true\n"), std::string::npos);

  // Tick 1: the transcript is new: a session opens, nothing active yet.
  (void)run_tick(state, env);
  EXPECT_EQ(state.sessions.tracker.sessions().size(), 1u);
  EXPECT_EQ(world.count(std::string(kIngest)), 0u);
  EXPECT_FALSE(fs::exists(world.data("pending-upload.json")));

  // Tick 2: the assistant works: the heartbeat shows it and a live copy of the session goes up.
  world.advance(30s);
  for (std::size_t i = 2; i < lines.size(); ++i) probes::test::append(transcript, lines[i]);
  (void)run_tick(state, env);

  core::AiSessionOut live;
  live.tool = "claude-code";
  live.start = core::format_rfc3339_utc(t0, 0);
  live.end = core::format_rfc3339_utc(t0 + 30, 0);
  live.working_sec = 60;
  live.source = "probe";
  live.external_id = id + "-r" + std::to_string(t0);
  live.project_path = repo.string();
  live.model = "claude-opus-4-1";
  live.tokens = 16145 + 1115 + 1115;
  live.cost_usd = 0.0123 + 0.25 + 0.5;
  live.chat_project_id = "prj_acme";
  EXPECT_EQ(world.bodies(std::string(kIngest)), std::vector<std::string>{ingest_body(std::vector{live})});
  EXPECT_TRUE(state.buffer.empty());
  EXPECT_FALSE(fs::exists(world.data("pending-upload.json")));

  // Tick 3: the assistant has answered and waits for the user.
  world.advance(30s);
  (void)run_tick(state, env);
  EXPECT_EQ(world.count(std::string(kIngest)), 1u);

  HeadlessHeartbeatBody active;
  active.state = "active";
  active.app = "Claude Code";
  active.title = "acme-web";
  active.agents = {{"claude-code", "acme-web"}};
  EXPECT_EQ(world.bodies(std::string(kHeartbeat)),
            (std::vector<std::string>{heartbeat("off"), serialize_heartbeat_body(active), heartbeat("off")}));
  EXPECT_EQ(world.count(std::string(kProjects)), 1u);

  // The stop path ends the session and sends it.
  flush_and_stop(state, env);
  core::AiSessionOut last = live;
  last.end = core::format_rfc3339_utc(t0 + 60, 0);
  last.waiting_sec = 30;
  last.stalled_sec = 30;
  EXPECT_EQ(world.bodies(std::string(kIngest)).back(), ingest_body(std::vector{last}));
  EXPECT_TRUE(state.sessions.tracker.sessions().empty());
  EXPECT_FALSE(fs::exists(world.data("pending-upload.json")));
  EXPECT_TRUE(log_without_probes(world).ends_with("stopping — flushing open sessions before exit\n"));
}

TEST(RunSessions, TrackingOffScansNothingButStillBeats) {
  RunWorld world;
  probes::test::put(world.home.path() / ".claude" / "projects" / "p" / "s.jsonl",
                    R"({"type":"user","message":{"role":"user","content":"hi"}})" "\n");
  world.write_config(paired_config(R"("tracking":false,"chat_project_matching":true)"));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  for (int tick = 0; tick < 3; ++tick) {
    (void)run_tick(state, env);
    world.advance(30s);
  }
  EXPECT_TRUE(state.sessions.tracker.sessions().empty());
  EXPECT_EQ(world.count(std::string(kProjects)), 0u);
  EXPECT_EQ(world.bodies(std::string(kHeartbeat)), (std::vector<std::string>(3, heartbeat("off"))));
}

// ---- the loop and its stop path ---------------------------------------------------------------------------

TEST(RunLoop, StopRequestFlushesAndKeepsWhatCouldNotBeSent) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false)"));
  world.home.write(".config/kestrum/pending-upload.json", spill_text({}, sessions(2)));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  world.server.route("POST", std::string(kIngest), Reply::with_status(503));
  world.on_wait = [&] {
    if (world.waits.size() == 3) world.stop->request();
  };
  run_loop(state, env);
  EXPECT_EQ(world.count(std::string(kHeartbeat)), 3u);
  EXPECT_EQ(world.count(std::string(kIngest)), 2u);  // tick 1, then once at the stop
  ASSERT_EQ(world.waits.size(), 3u);
  EXPECT_EQ(world.waits[1] - world.waits[0], 30s);
  EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), spill_text({}, sessions(2)));
  EXPECT_TRUE(log_without_probes(world).ends_with("stopping — flushing open sessions before exit\n"
                                                  "upload incomplete, 2 session(s) kept for retry: "
                                                  "Retryable(\"ingest returned 503\")\n"));
}

// A full disk stands in as a folder where the spill file's temporary copy goes: every save fails.
TEST(RunLoop, FailedSpillSavesAreLoggedRetriedAndCountedAtTheStop) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false)"));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  world.server.route("POST", std::string(kIngest), Reply::with_status(503));
  const fs::path blocker = world.data("pending-upload.json.tmp");
  fs::create_directories(blocker);
  state.buffer = sessions(2);
  state.parked = true;  // no upload while the ticks run
  save_spill(state);
  const std::string is_a_directory = kestrum::test::is_a_directory_text();
  EXPECT_EQ(state.spill_error, is_a_directory);
  (void)run_tick(state, env);  // nothing changed, yet the save is tried again: logged once only
  (void)run_tick(state, env);
  EXPECT_FALSE(fs::exists(world.data("pending-upload.json")));
  const std::string failed =
      "couldn't save 2 unsent AI session(s) to pending-upload.json (" + is_a_directory + ") — retrying every tick\n";
  std::string log = log_without_probes(world);
  EXPECT_TRUE(log.ends_with(failed)) << log;
  EXPECT_EQ(log.find(failed), log.rfind(failed));

  fs::remove(blocker);  // space again
  (void)run_tick(state, env);
  EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), spill_text({}, sessions(2)));
  EXPECT_EQ(state.spill_error, std::nullopt);
  EXPECT_TRUE(log_without_probes(world).ends_with(failed + "pending-upload.json saved again\n"));

  state.parked = false;
  fs::create_directories(blocker);
  world.stop->request();
  run_loop(state, env);
  EXPECT_TRUE(log_without_probes(world).ends_with(
      "stopping — flushing open sessions before exit\n" + failed +
      "upload incomplete, 2 session(s) kept for retry: Retryable(\"ingest returned 503\")\n"
      "stopping: 2 AI session(s) could not be saved to pending-upload.json (" + is_a_directory + ") and are lost\n"))
      << log_without_probes(world);
}

TEST(RunLoop, ParkedStopSendsNothing) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false)"));
  world.home.write(".config/kestrum/pending-upload.json", spill_text({}, sessions(1)));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  state.parked = true;
  world.stop->request();
  run_loop(state, env);
  EXPECT_EQ(world.server.request_count(), 0u);
  EXPECT_EQ(kestrum::test::read_file(world.data("pending-upload.json")), spill_text({}, sessions(1)));
}

TEST(RunLoop, InstalledUpdateEndsTheRunThroughTheStopPath) {
  RunWorld world;
  world.write_config(paired_config(R"("tracking":false)"));
  const RunEnvironment env = world.env();
  RunState state = world.start(env);
  world.on_wait = [&] {
    if (world.worker) {
      std::move(*world.worker).send(Installed{"0.4.0"});
      world.worker.reset();
    }
  };
  run_loop(state, env);
  // The first check is due 120 s after start (tick 5); its answer is collected on tick 6.
  EXPECT_EQ(world.count(std::string(kHeartbeat)), 6u);
  EXPECT_EQ(world.worker_installs, std::vector<bool>{false});
  EXPECT_TRUE(log_without_probes(world).ends_with("update: installed 0.4.0 — restarting\n"
                                                  "stopping — flushing open sessions before exit\n"));
}

}  // namespace
}  // namespace kestrum::headless
