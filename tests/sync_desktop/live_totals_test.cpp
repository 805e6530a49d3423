// Today's totals: the reply reader, the request, and the refresher's rounds against the fake
// server.
#include "sync/live_totals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/time_format.h"
#include "platform/fakes/fake_zone.h"
#include "sync_world.h"

namespace kestrum::sync {
namespace {

using namespace std::chrono_literals;
using test::Reply;

std::int64_t at(const char* text) { return core::parse_rfc3339(text)->sec; }

TEST(ReadTotals, Shapes) {
  struct Case {
    const char* body;
    std::optional<DayTotals> want;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {R"({"trackedSec":3600.9,"split":{"productive":1800},"targetSec":28800})", DayTotals{3600, 1800, 28800, {}}},
      {R"({"trackedSec":10,"targetSec":null,"aiSec":12.7,"split":null,"other":[1]})", DayTotals{10, 0, 0, 12}},
      {R"({"trackedSec":0,"split":{"unproductive":5}})", DayTotals{0, 0, 0, {}}},
      {R"({"trackedSec":1e30,"aiSec":-5,"split":{"productive":-1}})", DayTotals{max, 0, 0, 0}},
      {R"({"trackedSec":-1})", std::nullopt},
      {R"({"targetSec":5})", std::nullopt},
      {R"({"trackedSec":null})", std::nullopt},
      {R"({"trackedSec":"5"})", std::nullopt},
      {R"({"trackedSec":5,"targetSec":"x"})", std::nullopt},
      {R"({"trackedSec":5,"aiSec":true})", std::nullopt},
      {R"({"trackedSec":5,"split":[1]})", std::nullopt},
      {R"({"trackedSec":5,"split":{"productive":"x"}})", std::nullopt},
      {R"([3600])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_totals(nlohmann::json::parse(c.body)), c.want);
  }
}

TEST(LiveTotals, FormEncode) { EXPECT_EQ(form_encode("A,B c/é"), "A%2CB+c%2F%C3%A9"); }

class LiveTotalsTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    h = TotalsHandles{core::make_shared_flag(true), core::make_shared_flag(false), config, std::make_shared<core::TodayTotals>()};
    clock.set_wall(platform::WallTime{at("2026-03-02T13:00:00Z"), 123000000});
  }
  void round() { live_totals_round(h, &*api, clock, zone); }
  platform::FakeZone zone{3600};
  TotalsHandles h;
};

TEST_F(LiveTotalsTest, RoundAsksForTheLocalDayAndStores) {
  server.route("GET", "/api/desktop/session",
               Reply::json(200, R"({"trackedSec":3600.9,"split":{"productive":1800},"targetSec":28800})"));
  h.today->counted_day.store(core::local_day_number(clock.wall_now(), zone));
  h.today->ai_today_sec.store(77);
  round();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/desktop/session?since=2026-03-01T23:00:00Z&day=2026-03-01T23:00:00Z");
  EXPECT_EQ(*reqs[0].header("authorization"), "Bearer kst_device");
  EXPECT_EQ(*reqs[0].header("x-kestrum-client"), "desktop/0.3.11");
  EXPECT_EQ(h.today->today_sec.load(), 3600u);
  EXPECT_EQ(h.today->today_productive_sec.load(), 1800u);
  EXPECT_EQ(h.today->target_sec.load(), 28800u);
  EXPECT_EQ(h.today->ai_today_sec.load(), 77u);  // same day, no "aiSec"
  EXPECT_EQ(h.today->fetched_at_ms.load(), static_cast<std::uint64_t>(core::wall_ms(clock.wall_now())));

  // Younger than five minutes: no request; five minutes later: one.
  clock.advance(299s);
  round();
  EXPECT_EQ(server.request_count(), 1u);
  clock.advance(1s);
  round();
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(LiveTotalsTest, NewDayZeroesTheDayCountersFirst) {
  server.route("GET", "/api/desktop/session", Reply::json(200, R"({"trackedSec":60})"));
  h.today->counted_day.store(core::local_day_number(clock.wall_now(), zone) - 1);
  h.today->ai_today_sec.store(500);
  h.today->today_productive_sec.store(400);
  round();
  EXPECT_EQ(h.today->ai_today_sec.load(), 0u);
  EXPECT_EQ(h.today->today_productive_sec.load(), 0u);
  EXPECT_EQ(h.today->today_sec.load(), 60u);
}

TEST_F(LiveTotalsTest, FailuresChangeNothing) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"401", Reply::with_status(401)},
      {"503", Reply::with_status(503)},
      {"not JSON", Reply::json(200, "{")},
      {"bad totals", Reply::json(200, R"({"trackedSec":-1})")},
      {"cut body", Reply::json(200, R"({"trackedSec":100})").cut_body_at(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.reply);
    round();
    EXPECT_EQ(h.today->fetched_at_ms.load(), 0u);
    EXPECT_EQ(h.today->today_sec.load(), 0u);
  }
  EXPECT_FALSE(h.auth_failed->load());  // a 401 here parks nothing
  h.auth_failed->store(true);
  const std::size_t before = server.request_count();
  round();
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(LiveTotalsTest, ReplyAfterMidnightIsDropped) {
  clock.set_wall(platform::WallTime{at("2026-03-02T22:59:58Z"), 0});  // 23:59:58 local
  server.route("GET", "/api/desktop/session", Reply::json(200, R"({"trackedSec":100})").after(200ms));
  std::thread midnight([&] {
    server.wait_for_requests(1, 5s);
    clock.advance(5s);
  });
  round();
  midnight.join();
  EXPECT_EQ(h.today->fetched_at_ms.load(), 0u);
  EXPECT_EQ(h.today->today_sec.load(), 0u);
}

TEST_F(LiveTotalsTest, LoopFetchesAtOnceThenEveryFiveMinutes) {
  server.route("GET", "/api/desktop/session", Reply::json(200, R"({"trackedSec":1})"));
  std::vector<std::size_t> seen;
  clock.on_wait([&](platform::MonotonicInstant) {
    seen.push_back(server.request_count());
    if (seen.size() == 3) h.running->store(false);
  });
  live_totals_loop(h, &*api, clock, zone);
  EXPECT_THAT(seen, ::testing::ElementsAre(1, 2, 3));
}

TEST_F(LiveTotalsTest, HaveTextsAreFormEncoded) {
  server.route("GET", "/api/desktop/session", Reply::json(200, "[]"));
  const std::vector<std::string> have = {"A", "B"};
  auto reply = fetch_session_totals(&*api, config->config.server_url, "kst_device", 0, 86400000, have);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_array());
  EXPECT_EQ(server.requests().at(0).target,
            "/api/desktop/session?since=1970-01-01T00:00:00Z&day=1970-01-02T00:00:00Z&have=A%2CB");
  EXPECT_EQ(fetch_session_totals(&*api, config->config.server_url, "", 0, 0, {}).error_text(), "unpaired");
  EXPECT_EQ(fetch_session_totals(nullptr, config->config.server_url, "t", 0, 0, {}).error_text(), "offline");
}

}  // namespace
}  // namespace kestrum::sync
