// The desktop heartbeat against the fake server: the exact body, the order in which a reply is
// applied, every outcome with its backoff, the parked and unpaired rounds, and the rules of the
// remote commands and the server's pause.
#include "sync/desktop_heartbeat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/records.h"
#include "sync/heartbeat.h"
#include "sync_world.h"

namespace kestrum::sync::desktop {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::int64_t kT = 1765944306;

class HeartbeatTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    h.config = config;
    h.session = std::make_shared<core::SharedSession>();
    h.app_icons = core::make_app_icons();
    h.running = core::make_shared_flag(true);
    h.auth_failed = core::make_shared_flag(false);
    h.project_prompt = std::make_shared<ProjectPromptState>();
    h.connect_state = make_connect_state("done");
    s.client = &*api;
    s.clock = &clock;
    s.tracking = [this](std::int64_t now, const core::Config& copy) {
      tracking_calls.emplace_back(now, copy.tracking);
      return tracking;
    };
    s.fetch_chat_projects = [this](const core::Config&, bool allowed) { chat_turns.push_back(allowed); };
    s.set_tray_locale = [this](std::optional<std::string> l) { locales.push_back(std::move(l)); };
    s.telemetry = &telemetry;
    {
      std::lock_guard lock(h.session->mutex);
      h.session->state.started_at = kT - 600;
      h.session->state.last_activity = kT;
      h.session->state.streak_start = kT - 300;
    }
    tracking = HeartbeatTracking{"active", std::nullopt, "Code", "desktop_heartbeat.cpp"};
  }
  void round() { heartbeat_round(h, s, state); }
  void edit(const std::function<void(core::Config&)>& f) {
    std::lock_guard lock(config->mutex);
    f(config->config);
  }
  std::vector<test::RecordedRequest> beats() {
    std::vector<test::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.target == "/api/desktop/heartbeat") out.push_back(r);
    }
    return out;
  }
  bool session_cleared() {
    std::lock_guard lock(h.session->mutex);
    return !h.session->state.started_at && !h.session->state.last_activity && !h.session->state.streak_start;
  }

  HeartbeatHandles h;
  HeartbeatServices s;
  HeartbeatState state;
  HeartbeatTracking tracking;
  TelemetryBuffer telemetry;
  std::vector<std::pair<std::int64_t, bool>> tracking_calls;
  std::vector<bool> chat_turns;
  std::vector<std::optional<std::string>> locales;
};

TEST(HeartbeatBody, Shapes) {
  const std::vector<std::string> none, done = {"c1", "c2"};
  EXPECT_EQ(heartbeat_body({"paused", kT + 3600, "Code", "t"}, none, std::nullopt),
            R"({"state":"paused","until":1765947906,"app":null,"title":null,"done":[]})");
  EXPECT_EQ(heartbeat_body({"off", std::nullopt, std::nullopt, std::nullopt}, done, core::PauseChange{"resume", kT, {}}),
            R"({"state":"off","until":null,"app":null,"title":null,"done":["c1","c2"],)"
            R"("pauseChange":{"kind":"resume","at":1765944306,"until":null}})");
  EXPECT_EQ(heartbeat_body({"idle", std::nullopt, "A", std::nullopt}, none, core::PauseChange{"pause", kT, kT + 60}),
            R"({"state":"idle","until":null,"app":"A","title":null,"done":[],)"
            R"("pauseChange":{"kind":"pause","at":1765944306,"until":1765944366}})");
  // Cuts count characters, never split one, and leave shorter texts whole.
  std::string app;
  for (int i = 0; i < 250; ++i) app += "é";
  const std::string title(500, 't');
  auto parsed = nlohmann::json::parse(heartbeat_body({"active", std::nullopt, app, title + "x"}, none, std::nullopt));
  EXPECT_EQ(parsed["app"], app.substr(0, 400));
  EXPECT_EQ(parsed["title"], title);
  parsed = nlohmann::json::parse(heartbeat_body({"active", std::nullopt, app.substr(0, 400), "t"}, none, std::nullopt));
  EXPECT_EQ(parsed["app"], app.substr(0, 400));
}

TEST_F(HeartbeatTest, ReplyIsAppliedInOrderThenTelemetryAndIcons) {
  edit([](core::Config& c) {
    c.tracking = false;
    c.confirm_pending = true;
    c.pending_pause_change = core::PauseChange{"resume", kT - 5, std::nullopt};
  });
  server.route("POST", "/api/desktop/heartbeat",
               Reply::json(200, R"({"commands":[{"id":"c1","kind":"start"},{"id":"c2","kind":"pause","minutes":5},)"
                                R"({"id":"c1","kind":"start"}],"prompt":{"id":"p","name":"Kestrum"},"locale":"pt-BR",)"
                                R"("pause":null,"extra":{"x":[1]}})"));
  server.route("POST", "/api/telemetry", Reply::with_status(204));
  server.route("POST", "/api/desktop/icons", Reply::with_status(200));
  track_event("app_opened", {{"os", "linux"}}, telemetry, clock);
  {
    std::lock_guard lock(h.app_icons->mutex);
    h.app_icons->icons["Code"] = "data:image/png;base64,AAAA";
  }

  round();

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/desktop/heartbeat");
  EXPECT_EQ(reqs[0].body,
            R"({"state":"active","until":null,"app":"Code","title":"desktop_heartbeat.cpp","done":[],)"
            R"("pauseChange":{"kind":"resume","at":1765944301,"until":null}})");
  EXPECT_EQ(*reqs[0].header("authorization"), "Bearer kst_device");
  EXPECT_EQ(*reqs[0].header("x-kestrum-client"), "desktop/0.3.11");
  EXPECT_EQ(*reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].target, "/api/telemetry");
  EXPECT_EQ(reqs[2].target, "/api/desktop/icons");
  EXPECT_THAT(tracking_calls, ElementsAre(std::pair(kT, false)));

  // Commands: ids in reply order, repeats kept; the second start finds the device tracking.
  EXPECT_THAT(state.done_ids, ElementsAre("c1", "c2", "c1"));
  const core::Config c = core::config_copy(config);
  EXPECT_TRUE(c.tracking);
  EXPECT_FALSE(c.confirm_pending);
  EXPECT_EQ(c.pending_pause_change, std::nullopt);  // the sent change is cleared
  EXPECT_EQ(connect_state_word(h.connect_state), "idle");
  EXPECT_EQ(h.project_prompt->prompt, (core::ProjectPrompt{"p", "Kestrum"}));
  EXPECT_THAT(locales, ElementsAre("pt-BR"));
  EXPECT_THAT(log(), HasSubstr("heartbeat: remote start applied\n"
                               "heartbeat: bridge command pause, acknowledged (reply.pause is authoritative)\n"
                               "heartbeat: remote start ignored (device not stopped)\n"));
  EXPECT_THAT(test::read_file(home.data_dir() / "config.json"), HasSubstr(R"("confirm_pending": false)"));
  EXPECT_EQ(state.backoff, 0u);

  // The next heartbeat reports the ids; a reply with an empty list makes the next "done" empty
  // and clears the prompt; a 17-byte locale clears the tray's.
  server.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[],"locale":"abcdefghijklmnopq"})"));
  round();
  EXPECT_THAT(beats().back().body, HasSubstr(R"("done":["c1","c2","c1"]})"));
  EXPECT_TRUE(state.done_ids.empty());
  EXPECT_EQ(h.project_prompt->prompt, std::nullopt);
  EXPECT_THAT(locales, ElementsAre("pt-BR", std::nullopt));
  round();
  EXPECT_THAT(beats().back().body, HasSubstr(R"("done":[]})"));
}

TEST_F(HeartbeatTest, UnreadableRepliesApplyNothing) {
  state.done_ids = {"old"};
  track_event("kept", {}, telemetry, clock);
  for (const char* body : {R"({"prompt":null})", R"({"commands":null})", R"({"commands":[{"kind":"start"}]})",
                           R"({"commands":[],"pause":{"at":1}})", R"({"commands":[],"pause":{"at":"1","source":"x"}})",
                           R"({"commands":[],"commands":[]})", R"({"commands":[],"prompt":{"id":"p"}})", "[", ""}) {
    SCOPED_TRACE(body);
    state.backoff = 60;
    server.enqueue(Reply::json(200, body));
    round();
    EXPECT_EQ(state.backoff, 0u);  // "server"
    EXPECT_THAT(state.done_ids, ElementsAre("old"));
    EXPECT_THAT(beats().back().body, HasSubstr(R"("done":["old"])"));
  }
  EXPECT_TRUE(locales.empty());
  EXPECT_EQ(telemetry.events.size(), 1u);  // not flushed
  EXPECT_EQ(server.request_count(), 9u);   // and no telemetry request
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A reply too long to be a heartbeat's (300,000 commands, about 8 MB) is unreadable: nothing is
// applied or logged and the same "done" goes out again. A readable reply with more commands than
// one round takes has the first 100 applied (their ids the next "done") and one line for the rest;
// a command's kind reaches the log cut short.
TEST_F(HeartbeatTest, AFloodOfCommandsIsBounded) {
  state.done_ids = {"old"};
  const std::string flood = test::heartbeat_reply_with_commands(300000);
  ASSERT_GT(flood.size(), HEARTBEAT_REPLY_MAX_BYTES);
  server.enqueue(Reply::json(200, flood));
  round();
  EXPECT_THAT(state.done_ids, ElementsAre("old"));
  EXPECT_EQ(count_of(log(), "bridge command"), 0u);

  server.enqueue(Reply::json(200, test::heartbeat_reply_with_commands(5000, std::string(100, 'k'))));
  round();
  EXPECT_THAT(beats().back().body, HasSubstr(R"("done":["old"])"));
  ASSERT_EQ(state.done_ids.size(), HEARTBEAT_MAX_COMMANDS);
  EXPECT_EQ(state.done_ids.front(), "c0");
  EXPECT_EQ(state.done_ids.back(), "c99");
  const std::string logged = log();
  EXPECT_EQ(count_of(logged, "heartbeat: reply holds 5000 commands — the first 100 are applied, the other 4900 ignored\n"), 1u);
  EXPECT_EQ(count_of(logged, "heartbeat: bridge command " + std::string(64, 'k') + ", acknowledged"), 100u);
  EXPECT_EQ(count_of(logged, std::string(65, 'k')), 0u);

  server.enqueue(Reply::json(200, R"({"commands":[]})"));
  round();
  const nlohmann::json sent = nlohmann::json::parse(beats().back().body);
  EXPECT_EQ(sent["done"].size(), HEARTBEAT_MAX_COMMANDS);
  EXPECT_TRUE(state.done_ids.empty());
}

TEST_F(HeartbeatTest, OfflineBacksOffServerAndReadRepliesReset) {
  s.client = &*quick_api;
  server.stop();  // nobody answers: "offline"
  std::vector<std::pair<long, long>> waits;
  for (int i = 0; i < 4; ++i) {
    round();
    const long wait = heartbeat_wait(state, clock).count();
    const long b = static_cast<long>(state.backoff);
    EXPECT_GE(wait, 30 + b);
    EXPECT_LE(wait, 30 + b + b / 2);
    waits.emplace_back(b, wait);
  }
  EXPECT_EQ(waits[0].first, 30);
  EXPECT_EQ(waits[1].first, 60);
  EXPECT_EQ(waits[2].first, 90);
  EXPECT_EQ(waits[3].first, 90);
  s.client = nullptr;  // no client counts as offline too
  round();
  EXPECT_EQ(state.backoff, 90u);

  // A cut connection or a reply slower than the client's limit is "offline" too; a 2xx whose body
  // breaks off is "server".
  test::FakeServer odd;
  edit([&](core::Config& c) { c.server_url = odd.url(); });
  s.client = &*quick_api;
  for (Reply reply : {Reply::drop(), Reply::hang(), Reply::json(200, R"({"commands":[]})").after(1000ms)}) {
    odd.set_fallback(reply);
    state.backoff = 30;
    round();
    EXPECT_EQ(state.backoff, 60u);
  }
  odd.set_fallback(Reply::json(200, R"({"commands":[]})").cut_body_at(4));
  round();
  EXPECT_EQ(state.backoff, 0u);
  test::FakeServer answering;
  edit([&](core::Config& c) { c.server_url = answering.url(); });
  s.client = &*api;
  answering.enqueue(Reply::with_status(503));
  round();
  EXPECT_EQ(state.backoff, 0u);
  EXPECT_EQ(heartbeat_wait(state, clock), 30s);
}

TEST_F(HeartbeatTest, SignedOutParksAndStillUploadsIcons) {
  server.set_fallback(Reply::with_status(401));
  {
    std::lock_guard lock(h.app_icons->mutex);
    h.app_icons->icons["Code"] = "data:image/png;base64,AAAA";
  }
  state.backoff = 60;
  round();
  EXPECT_TRUE(h.auth_failed->load());
  EXPECT_EQ(state.backoff, 60u);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/api/desktop/icons");
  EXPECT_TRUE(state.sent_icon_names.contains("Code"));  // given up for this run
  round();
  round();
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_THAT(chat_turns, ElementsAre(true, false, false));
  const std::string l = log();
  EXPECT_EQ(l.find("heartbeat rejected with 401 — pairing invalid; parked until re-pair"),
            l.rfind("heartbeat rejected with 401 — pairing invalid; parked until re-pair"));

  // Unpaired: nothing either, and the refresh is not allowed.
  h.auth_failed->store(false);
  edit([](core::Config& c) { c.device_token.clear(); });
  round();
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_THAT(chat_turns, ElementsAre(true, false, false, false));
}

TEST_F(HeartbeatTest, LocalPauseDuringTheRequestWins) {
  edit([](core::Config& c) { c.pending_pause_change = core::PauseChange{"resume", kT - 100, std::nullopt}; });
  server.enqueue(Reply::json(200, R"({"commands":[],"pause":{"at":1765940000,"until":null,"source":"web"}})").after(200ms));
  const core::PauseChange local{"pause", kT, kT + 3600};
  std::thread user([&] {
    server.wait_for_requests(1, 5s);
    edit([&](core::Config& c) {
      c.tracking = false;
      c.pause = core::Pause{"1hour", kT + 3600, kT};
      c.pending_pause_change = local;
    });
  });
  round();
  user.join();
  const core::Config c = core::config_copy(config);
  EXPECT_EQ(c.pending_pause_change, local);  // still pending
  EXPECT_EQ(c.pause, (core::Pause{"1hour", kT + 3600, kT}));  // the reply's pause was not applied
  server.enqueue(Reply::json(200, R"({"commands":[]})"));
  round();
  EXPECT_THAT(beats().back().body, HasSubstr(R"("pauseChange":{"kind":"pause","at":1765944306,"until":1765947906}})"));
  EXPECT_EQ(core::config_copy(config).pending_pause_change, std::nullopt);
}

TEST_F(HeartbeatTest, LoopRefreshesAtStartThenBeatsAfterThirtySeconds) {
  server.set_fallback(Reply::json(200, R"({"commands":[]})"));
  std::vector<std::pair<std::size_t, std::size_t>> at_wait;  // (chat turns, heartbeats) when each wait starts
  std::vector<std::chrono::nanoseconds> spans;
  clock.on_wait([&](platform::MonotonicInstant deadline) {
    at_wait.emplace_back(chat_turns.size(), server.request_count());
    spans.push_back(deadline - clock.monotonic_now());
    if (at_wait.size() == 3) h.running->store(false);
  });
  heartbeat_loop(h, s);
  EXPECT_THAT(at_wait, ElementsAre(std::pair<std::size_t, std::size_t>(1, 0), std::pair<std::size_t, std::size_t>(2, 1),
                                   std::pair<std::size_t, std::size_t>(3, 2)));
  EXPECT_THAT(spans, ElementsAre(30s, 30s, 30s));
  EXPECT_EQ(server.request_count(), 3u);
}

// ---- remote commands and the server's pause -----------------------------------------------------

TEST_F(HeartbeatTest, RemoteStartRules) {
  struct Case {
    const char* name;
    std::function<void(core::Config&)> before;
    bool tracking;
    std::optional<std::string> pause_reason;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"tracking", [](core::Config& c) { c.tracking = true; }, true, {}, "ignored"},
      {"paused 1hour", [](core::Config& c) { c.tracking = false; c.pause = core::Pause{"1hour", kT + 60, kT}; }, false, "1hour", "ignored"},
      {"stopped", [](core::Config& c) { c.tracking = false; c.pause = core::Pause{"stopped", {}, kT}; }, true, {}, "applied"},
      {"stopped, no token",
       [](core::Config& c) {
         c.tracking = false;
         c.device_token.clear();
         c.pause = core::Pause{"stopped", {}, kT};
       },
       false, {}, "applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config->config = paired_config();
    edit(c.before);
    {
      std::lock_guard lock(h.session->mutex);
      h.session->state.started_at = kT;
    }
    const std::vector<core::Command> commands = {core::Command{"x", "start", {}}};
    EXPECT_THAT(apply_remote_commands(h, commands), ElementsAre("x"));
    const core::Config after = core::config_copy(config);
    EXPECT_EQ(after.tracking, c.tracking);
    EXPECT_EQ(after.pause ? std::optional(after.pause->reason) : std::nullopt, c.pause_reason);
    EXPECT_EQ(after.pending_pause_change, std::nullopt);
    EXPECT_EQ(session_cleared(), !c.tracking);
    EXPECT_THAT(log(), HasSubstr(std::string("heartbeat: remote start ") + c.log));
  }
}

TEST_F(HeartbeatTest, ReplyPauseRules) {
  struct Case {
    const char* name;
    std::function<void(core::Config&)> before;
    core::ReplyPause pause;
    bool tracking;
    std::optional<core::Pause> want;
  };
  auto wire = [](std::int64_t at, std::optional<std::int64_t> until) {
    return core::ReplyPause{core::ReplyPause::Kind::kPause, core::WirePause{at, until, "web"}};
  };
  const core::ReplyPause null_pause{core::ReplyPause::Kind::kNull, {}};
  auto tracking_on = [](core::Config& c) { c.tracking = true; };
  const std::vector<Case> cases = {
      {"one hour", tracking_on, wire(kT, kT + 3600), false, core::Pause{"1hour", kT + 3600, kT}},
      {"90 s", tracking_on, wire(kT, kT + 90), false, core::Pause{"2min", kT + 90, kT}},
      {"29 s", tracking_on, wire(kT, kT + 29), false, core::Pause{"0min", kT + 29, kT}},
      {"until before at", tracking_on, wire(kT, kT - 600), false, core::Pause{"0min", kT - 600, kT}},
      {"no end", tracking_on, wire(kT, std::nullopt), false, core::Pause{"manual", std::nullopt, kT}},
      {"null on 30min", [](core::Config& c) { c.tracking = false; c.pause = core::Pause{"30min", kT + 1800, kT}; }, null_pause, true,
       std::nullopt},
      {"stopped keeps", [](core::Config& c) { c.tracking = false; c.pause = core::Pause{"stopped", {}, kT}; }, null_pause, false,
       core::Pause{"stopped", {}, kT}},
      {"stopped keeps object", [](core::Config& c) { c.tracking = false; c.pause = core::Pause{"stopped", {}, kT}; },
       wire(kT, kT + 60), false, core::Pause{"stopped", {}, kT}},
      {"waiting for a start", [](core::Config& c) { c.tracking = false; c.confirm_pending = true; }, null_pause, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config->config = paired_config();
    edit(c.before);
    apply_reply_pause(h, c.pause, std::nullopt);
    const core::Config after = core::config_copy(config);
    EXPECT_EQ(after.tracking, c.tracking);
    EXPECT_EQ(after.pause, c.want);
  }
  // A pending change other than the sent one keeps the local state.
  config->config = paired_config();
  edit([](core::Config& c) { c.pending_pause_change = core::PauseChange{"resume", kT, {}}; });
  apply_reply_pause(h, wire(kT, kT + 60), core::PauseChange{"resume", kT - 1, {}});
  EXPECT_TRUE(core::config_copy(config).tracking);
  apply_reply_pause(h, wire(kT, kT + 60), core::PauseChange{"resume", kT, {}});
  EXPECT_FALSE(core::config_copy(config).tracking);
}

TEST_F(HeartbeatTest, UnchangedConfigurationIsNotSaved) {
  const std::filesystem::path file = home.data_dir() / "config.json";
  edit([](core::Config& c) {
    c.tracking = false;
    c.pause = core::Pause{"1hour", kT + 3600, kT};
  });
  apply_reply_pause(h, core::ReplyPause{core::ReplyPause::Kind::kPause, core::WirePause{kT, kT + 3600, "web"}}, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(session_cleared());  // tracking is off afterwards all the same
}

}  // namespace
}  // namespace kestrum::sync::desktop
