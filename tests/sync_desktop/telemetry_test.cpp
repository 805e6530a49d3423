// Telemetry: the event rules, the buffer cap, and flushes against the fake server with their
// put-back on every failure.
#include "sync/telemetry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sync_world.h"

namespace kestrum::sync {
namespace {

using test::Reply;
using ::testing::ElementsAre;

class TelemetryTest : public test::SyncWorld {
 protected:
  void track(std::string_view name, const nlohmann::json& props = nlohmann::json::object()) {
    track_event(name, props, buffer, clock);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(buffer.mutex);
    std::vector<std::string> out;
    for (const auto& e : buffer.events) out.push_back(e.name);
    return out;
  }
  void fill(int from, int to) {
    for (int i = from; i < to; ++i) {
      std::lock_guard lock(buffer.mutex);
      push_telemetry_event(buffer.events, TelemetryEvent{"e" + std::to_string(i), nlohmann::json::object(), i});
    }
  }
  TelemetryBuffer buffer;
};

TEST_F(TelemetryTest, NamesAndPropertiesFollowTheRules) {
  const std::string forty(40, 'a');
  for (const std::string& name : {std::string(), std::string(41, 'a'), std::string("App"), std::string("app-opened"),
                                 std::string("app1"), std::string("app opened")}) {
    track(name);
  }
  EXPECT_TRUE(names().empty());
  track("a");
  track(forty.substr(0, 39) + "_");
  EXPECT_THAT(names(), ElementsAre("a", forty.substr(0, 39) + "_"));

  track("app_opened", {{"os", "linux"}});
  track("mixed", {{"n", 3},
                  {"f", 1.5},
                  {"b", false},
                  {"s", forty},
                  {"long", forty + "x"},
                  {"nul", nullptr},
                  {"arr", nlohmann::json::array({1})},
                  {"obj", nlohmann::json::object()},
                  {forty + "k", 1}});
  track("null_props", nullptr);
  track("number_props", 7);
  std::lock_guard lock(buffer.mutex);
  ASSERT_EQ(buffer.events.size(), 6u);
  EXPECT_EQ(buffer.events[2].props, (nlohmann::json{{"os", "linux"}}));
  EXPECT_EQ(buffer.events[2].ts, 1765944306250);
  EXPECT_EQ(buffer.events[3].props, (nlohmann::json{{"b", false}, {"f", 1.5}, {"n", 3}, {"s", forty}}));
  EXPECT_EQ(buffer.events[4].props, nlohmann::json::object());
  EXPECT_EQ(buffer.events[5].props, nlohmann::json::object());
}

TEST_F(TelemetryTest, BufferKeepsTheNewest200) {
  fill(0, 201);
  std::vector<std::string> n = names();
  ASSERT_EQ(n.size(), 200u);
  EXPECT_EQ(n.front(), "e1");
  EXPECT_EQ(n.back(), "e200");
}

TEST_F(TelemetryTest, FlushSendsTheOldestFiftyAsOneBatch) {
  server.route("POST", "/api/telemetry", Reply::with_status(204));
  track("app_opened", {{"os", "linux"}, {"a", true}});
  fill(0, 119);
  flush_telemetry(config->config, &*api, buffer);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/telemetry");
  EXPECT_EQ(*reqs[0].header("authorization"), "Bearer kst_device");
  EXPECT_EQ(*reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(*reqs[0].header("x-kestrum-client"), "desktop/0.3.11");
  const std::string& body = reqs[0].body;
  EXPECT_TRUE(body.starts_with(
      R"({"events":[{"event":"app_opened","props":{"a":true,"os":"linux"},"ts":1765944306250},{"event":"e0","props":{},"ts":0},)"))
      << body;
  EXPECT_EQ(nlohmann::json::parse(body)["events"].size(), 50u);
  EXPECT_EQ(names().size(), 70u);
  EXPECT_EQ(names().front(), "e49");

  // Nothing buffered: nothing sent.
  TelemetryBuffer empty;
  flush_telemetry(config->config, &*api, empty);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(TelemetryTest, FailedBatchGoesBackInFrontOfNewerEvents) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: no client
    int newer;
    std::size_t left;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"server 500", Reply::with_status(500), 10, 130, "e0"},
      {"signed out", Reply::with_status(401), 10, 130, "e0"},
      {"no client", std::nullopt, 10, 130, "e0"},
      {"refilled to 190", Reply::with_status(503), 120, 200, "e40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelemetryBuffer& b = buffer;
    {
      std::lock_guard lock(b.mutex);
      b.events.clear();
    }
    fill(0, 120);
    if (c.reply) {
      Reply late = *c.reply;
      late.delay = std::chrono::milliseconds(150);
      server.enqueue(late);
    }
    const std::size_t sent = server.request_count();
    std::thread recorder([&] {
      if (c.reply) server.wait_for_requests(sent + 1, std::chrono::seconds(5));
      fill(1000, 1000 + c.newer);
    });
    if (!c.reply) recorder.join();
    flush_telemetry(config->config, c.reply ? &*api : nullptr, buffer);
    if (recorder.joinable()) recorder.join();
    std::vector<std::string> n = names();
    ASSERT_EQ(n.size(), c.left);
    EXPECT_EQ(n.front(), c.first);
    if (c.newer == 10) {
      EXPECT_EQ(n[120], "e1000");  // the batch, the rest, then those recorded meanwhile
    }
  }
}

TEST_F(TelemetryTest, SettingsProps) {
  core::Config c = core::default_config();
  c.autostart = false;
  c.ocr = true;
  c.screenshots = false;
  EXPECT_EQ(settings_props(c).dump(), R"({"autostart":false,"ocr":true,"screenshots":false})");
}

}  // namespace
}  // namespace kestrum::sync
