// The server-backed commands and the session detail as the dispatch calls them, against the fake
// server: the exact requests, every documented reply, and what stays or changes afterwards.
#include "sync/server_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "sync/live_totals.h"
#include "core/time_format.h"
#include "platform/fakes/fake_zone.h"
#include "sync_world.h"

namespace kestrum::sync {
namespace {

using namespace std::chrono_literals;
using test::Reply;

class ServerCommandsTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    set_prompt("p1");
  }
  void set_prompt(std::string id) {
    std::lock_guard lock(prompt->mutex);
    prompt->prompt = core::ProjectPrompt{std::move(id), "Kestrum"};
  }
  std::optional<std::string> prompt_id() {
    std::lock_guard lock(prompt->mutex);
    return prompt->prompt ? std::optional(prompt->prompt->id) : std::nullopt;
  }
  ProjectPromptHandle prompt = std::make_shared<ProjectPromptState>();
};

TEST_F(ServerCommandsTest, ProjectPromptAnswers) {
  struct Case {
    const char* name;
    Reply reply;
    std::string id;
    std::optional<std::string> word;   // success
    std::optional<std::string> error;  // or error
    bool prompt_kept;
  };
  const std::vector<Case> cases = {
      {"status word", Reply::json(200, R"({"status":"tracking"})"), "p1", "tracking", {}, false},
      {"empty object", Reply::json(200, "{}"), "p1", "accepted", {}, false},
      {"status number", Reply::json(201, R"({"status":3})"), "p1", "accepted", {}, false},
      {"other id", Reply::json(200, "{}"), "p2", "accepted", {}, true},
      {"taken", Reply::with_status(409), "p1", "taken", {}, true},
      {"not JSON", Reply::with_status(200, "ok"), "p1", {}, "server", true},
      {"401", Reply::with_status(401), "p1", {}, "signed_out", true},
      {"404", Reply::with_status(404), "p1", {}, "server", true},
      {"503", Reply::with_status(503), "p1", {}, "server", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_prompt("p1");
    server.enqueue(c.reply);
    Result<nlohmann::json> got = answer_project_prompt(config, prompt, &*api, c.id, true);
    if (c.word) {
      ASSERT_TRUE(got) << got.error_text();
      EXPECT_EQ(*got, nlohmann::json(*c.word));
    } else {
      EXPECT_EQ(got.error_text(), *c.error);
    }
    EXPECT_EQ(prompt_id().has_value(), c.prompt_kept);
  }
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/extension/project-prompt");  // one "/" despite the configured trailing one
  EXPECT_EQ(req.body, R"({"accept":true,"id":"p1"})");
  EXPECT_EQ(*req.header("authorization"), "Bearer kst_device");
  EXPECT_EQ(*req.header("content-type"), "application/json");
  EXPECT_EQ(*req.header("x-kestrum-client"), "desktop/0.3.11");

  // The update header is not looked at here.
  server.enqueue(Reply::json(200, "{}").header("x-kestrum-update", "required"));
  ASSERT_TRUE(answer_project_prompt(config, prompt, &*api, "p1", false));
  EXPECT_FALSE(sync::update_required_flag.load());
  EXPECT_EQ(server.requests().back().body, R"({"accept":false,"id":"p1"})");
}

TEST_F(ServerCommandsTest, ProjectPromptWithoutTokenOrServer) {
  const std::size_t before = server.request_count();
  {
    std::lock_guard lock(config->mutex);
    config->config.device_token.clear();
  }
  EXPECT_EQ(answer_project_prompt(config, prompt, &*api, "p1", true).error_text(), "unpaired");
  EXPECT_EQ(server.request_count(), before);
  EXPECT_EQ(prompt_id(), "p1");
  config = core::make_config_handle(paired_config());
  EXPECT_EQ(answer_project_prompt(config, prompt, nullptr, "p1", true).error_text(), "offline");
  server.stop();
  EXPECT_EQ(answer_project_prompt(config, prompt, &*quick_api, "p1", true).error_text(), "offline");
  EXPECT_EQ(prompt_id(), "p1");
}

TEST_F(ServerCommandsTest, CorrectActivity) {
  const nlohmann::json body = nlohmann::json::parse(R"({"z":1,"a":{"y":true,"b":"é"}})");
  server.enqueue(Reply::with_status(200, "not even JSON").header("x-kestrum-update", "required"));
  Result<nlohmann::json> got = correct_activity(config, false, &*api, body);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_null());
  EXPECT_TRUE(sync::update_required_flag.load());
  auto req = server.requests().at(0);
  EXPECT_EQ(req.target, "/api/desktop/overrides");
  EXPECT_EQ(req.body, R"({"a":{"b":"é","y":true},"z":1})");
  EXPECT_EQ(*req.header("authorization"), "Bearer kst_device");

  for (const auto& [status, word] : std::vector<std::pair<std::uint16_t, std::string>>{
           {401, "signed_out"}, {409, "server"}, {500, "server"}}) {
    server.enqueue(Reply::with_status(status));
    EXPECT_EQ(correct_activity(config, false, &*api, body).error_text(), word);
  }
  const std::size_t sent = server.request_count();
  EXPECT_TRUE(correct_activity(config, true, &*api, body)->is_null());  // test mode
  EXPECT_EQ(correct_activity(config, false, nullptr, body).error_text(), "offline");
  {
    std::lock_guard lock(config->mutex);
    config->config.device_token.clear();
  }
  EXPECT_EQ(correct_activity(config, false, &*api, body).error_text(), "unpaired");
  EXPECT_EQ(server.request_count(), sent);
}

TEST_F(ServerCommandsTest, CaptureSupportAndExtension) {
  EXPECT_EQ(capture_support().dump(), R"({"screen":true,"setup":"not_needed"})");
  EXPECT_EQ(capture_support_failed().dump(), R"({"screen":false,"setup":"failed"})");
  EXPECT_EQ(install_gnome_extension().error_text(), "only needed on Linux");
}

// ---- session detail ----------------------------------------------------------------------------

class SessionDetailTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    clock.set_wall(platform::WallTime{core::parse_rfc3339("2026-03-02T13:00:00Z")->sec, 0});
    ctx.config = config;
    ctx.session = std::make_shared<core::SharedSession>();
    ctx.today = std::make_shared<core::TodayTotals>();
    ctx.client = &*api;
    ctx.clock = &clock;
    ctx.zone = &zone;
    ctx.set_tray_locale = [this](std::optional<std::string> l) { locales.push_back(std::move(l)); };
    ctx.today->counted_day.store(core::local_day_number(clock.wall_now(), zone));
    ctx.today->ai_today_sec.store(42);
  }
  std::string target(std::size_t i) { return server.requests().at(i).target; }
  platform::FakeZone zone{3600};
  SessionDetailContext ctx;
  std::vector<std::optional<std::string>> locales;
};

TEST_F(SessionDetailTest, SinceRulesAndRequest) {
  server.set_fallback(Reply::json(200, R"({"trackedSec":3600})"));
  ASSERT_TRUE(session_detail(ctx, std::nullopt, {}));  // an hour ago
  EXPECT_EQ(target(0), "/api/desktop/session?since=2026-03-02T12:00:00Z&day=2026-03-01T23:00:00Z");
  {
    std::lock_guard lock(ctx.session->mutex);
    ctx.session->state.started_at = core::parse_rfc3339("2026-03-02T09:30:00Z")->sec;
  }
  ASSERT_TRUE(session_detail(ctx, std::nullopt, {"Code", "Slack"}));
  EXPECT_EQ(target(1),
            "/api/desktop/session?since=2026-03-02T09:30:00Z&day=2026-03-01T23:00:00Z&have=Code%2CSlack");
  ASSERT_TRUE(session_detail(ctx, core::parse_rfc3339("2026-03-02T10:00:00Z")->sec * 1000 + 999, {}));
  EXPECT_EQ(target(2), "/api/desktop/session?since=2026-03-02T10:00:00Z&day=2026-03-01T23:00:00Z");
  EXPECT_EQ(*server.requests().at(2).header("authorization"), "Bearer kst_device");
}

TEST_F(SessionDetailTest, CountersOnlyWithSinceAndLocaleAlways) {
  server.enqueue(Reply::json(200, R"({"trackedSec":3600,"locale":"de","recent":[1]})"));
  Result<nlohmann::json> got = session_detail(ctx, std::nullopt, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), R"({"locale":"de","recent":[1],"trackedSec":3600})");
  EXPECT_EQ(ctx.today->today_sec.load(), 0u);  // no sinceMs: counters untouched

  server.enqueue(Reply::json(200, R"({"trackedSec":3600})"));
  ASSERT_TRUE(session_detail(ctx, 0, {}));
  EXPECT_EQ(ctx.today->today_sec.load(), 3600u);
  EXPECT_EQ(ctx.today->ai_today_sec.load(), 42u);
  EXPECT_EQ(ctx.today->fetched_at_ms.load(), static_cast<std::uint64_t>(core::wall_ms(clock.wall_now())));

  server.enqueue(Reply::json(200, R"([1,2])"));
  got = session_detail(ctx, 0, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(), "[1,2]");
  EXPECT_EQ(locales, (std::vector<std::optional<std::string>>{"de", std::nullopt, std::nullopt}));
}

TEST_F(SessionDetailTest, FailuresAndMidnight) {
  for (const auto& [reply, word] : std::vector<std::pair<Reply, std::string>>{
           {Reply::with_status(401), "signed_out"}, {Reply::with_status(500), "server"},
           {Reply::with_status(200, "{"), "server"}}) {
    server.enqueue(reply);
    EXPECT_EQ(session_detail(ctx, 0, {}).error_text(), word);
  }
  EXPECT_TRUE(locales.empty());
  EXPECT_EQ(ctx.today->fetched_at_ms.load(), 0u);
  {
    std::lock_guard lock(config->mutex);
    config->config.device_token.clear();
  }
  EXPECT_EQ(session_detail(ctx, 0, {}).error_text(), "unpaired");
  config->config.device_token = "kst_device";

  // The request starts just before local midnight and ends after it: counters stay.
  clock.set_wall(platform::WallTime{core::parse_rfc3339("2026-03-02T22:59:59Z")->sec, 0});
  server.enqueue(Reply::json(200, R"({"trackedSec":10})").after(200ms));
  const std::size_t sent = server.request_count();
  std::thread midnight([&] {
    server.wait_for_requests(sent + 1, 5s);
    clock.advance(2s);
  });
  ASSERT_TRUE(session_detail(ctx, 0, {}));
  midnight.join();
  EXPECT_EQ(ctx.today->today_sec.load(), 0u);
}

TEST_F(SessionDetailTest, TestModeAnswersTheDemonstration) {
  ctx.test_mode = true;
  const std::size_t before = server.request_count();
  Result<nlohmann::json> got = session_detail(ctx, std::nullopt, {"ignored"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(),
            R"({"averageFocusScore":90,"current":null,"focusScore":90,"grade":"deep_work","name":"Deep work",)"
            R"("recent":[],"since":"2026-03-02T12:40:00+00:00","split":{"neutral":0,"productive":1200,)"
            R"("unproductive":0},"trackedSec":1200})");
  EXPECT_EQ(session_detail(ctx, core::parse_rfc3339("2026-03-02T12:00:00Z")->sec * 1000 + 250, {})->at("since"),
            "2026-03-02T12:00:00.250+00:00");
  EXPECT_EQ(server.request_count(), before);
  EXPECT_TRUE(locales.empty());
}

}  // namespace
}  // namespace kestrum::sync
