// The chat-project list refresh against a fake server: when it fetches, what it hands to the
// probes' holder, what it logs, and when it clears the list.
#include "capture/chat_project_refresh.h"

#include <gtest/gtest.h>

#include "platform/fakes/fake_clock.h"
#include "sync/device_api.h"
#include "sync/project_list.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

namespace kestrum::capture {
namespace {

using namespace std::chrono_literals;
using test::Reply;

const char* kTwoProjects =
    R"({"projects":[{"id":"p1","name":"Alpha","personal":false,"keywords":["alp"]},)"
    R"({"id":"p2","name":"Beta","personal":true,"titleTerms":["b"],"extra":1}],"other":true})";

struct RefreshWorld {
  RefreshWorld() {
    core::Config c = core::default_config();
    c.server_url = server.url() + "//";
    c.device_token = "tok";
    c.chat_project_matching = true;
    config = core::make_config_handle(c);
    env.clock = &clock;
    env.fetch = [](const core::Config& copy) {
      return sync::fetch_project_list(sync::api_http_client(), copy.server_url, copy.device_token);
    };
  }
  // One call with a fresh copy of the configuration.
  void call(bool allowed = true) { fetch_chat_projects(fetched_at, projects, config, core::config_copy(config), allowed, env); }
  std::size_t held() const {
    auto list = projects.snapshot();
    return list ? list->projects().size() : 0;
  }
  bool has_list() const { return projects.snapshot() != nullptr; }

  test::TempHome home;
  test::FakeServer server;
  platform::FakeClock clock;
  core::ConfigHandle config;
  probes::ChatProjects projects;
  std::optional<platform::MonotonicInstant> fetched_at;
  ChatProjectsRefreshEnv env;
};

TEST(ChatProjectRefresh, FetchesAtStartThenEvery600Seconds) {
  RefreshWorld w;
  w.server.route("GET", "/api/devices/projects", Reply::json(200, kTwoProjects));
  w.call();
  ASSERT_EQ(w.server.request_count(), 1u);
  EXPECT_EQ(w.server.requests()[0].target, "/api/devices/projects");  // trailing slashes dropped
  EXPECT_EQ(*w.server.requests()[0].header("authorization"), "Bearer tok");
  ASSERT_EQ(w.held(), 2u);
  EXPECT_EQ(w.projects.snapshot()->projects()[1].title_terms, std::vector<std::string>{"b"});
  w.clock.advance(599s);
  w.call();
  EXPECT_EQ(w.server.request_count(), 1u);
  w.clock.advance(1s);
  w.call();
  EXPECT_EQ(w.server.request_count(), 2u);
}

TEST(ChatProjectRefresh, AnEmptyListCountsAsAList) {
  RefreshWorld w;
  w.server.route("GET", "/api/devices/projects", Reply::json(200, R"({"projects":[]})"));
  w.call();
  EXPECT_TRUE(w.has_list());
  EXPECT_EQ(w.held(), 0u);
  w.clock.advance(300s);
  w.call();
  EXPECT_EQ(w.server.request_count(), 1u);
}

TEST(ChatProjectRefresh, FailuresAreLoggedWithTheirWordAndRetried) {
  RefreshWorld w;
  struct Row {
    Reply reply;
    const char* word;
  };
  const std::vector<Row> rows = {
      {Reply::json(200, R"({"other":[]})"), "server"},
      {Reply::json(200, "not json"), "server"},
      {Reply::with_status(500), "server"},
      {Reply::with_status(401), "signed_out"},
  };
  for (const Row& row : rows) w.server.enqueue(row.reply);
  for (std::size_t i = 0; i < rows.size(); ++i) w.call();  // no list held: every call tries
  EXPECT_EQ(w.server.request_count(), rows.size());
  EXPECT_FALSE(w.has_list());
  EXPECT_FALSE(w.fetched_at);
  const std::string log = test::log_messages(w.home);
  for (const Row& row : rows) {
    EXPECT_NE(log.find(std::string("chat project matching: project list fetch failed: ") + row.word + "\n"),
              std::string::npos)
        << row.word;
  }

  // With an older list held, a failure keeps it and is retried on every call once 600 s passed.
  w.server.enqueue(Reply::json(200, kTwoProjects));
  w.call();
  ASSERT_EQ(w.held(), 2u);
  w.clock.advance(600s);
  w.server.enqueue(Reply::with_status(503));
  w.server.enqueue(Reply::with_status(503));
  w.call();
  w.call();
  EXPECT_EQ(w.server.request_count(), rows.size() + 3);
  EXPECT_EQ(w.held(), 2u);

  // No reply at all: "offline".
  w.server.stop();
  w.call();
  EXPECT_NE(test::log_messages(w.home).find("fetch failed: offline\n"), std::string::npos);
  EXPECT_EQ(w.held(), 2u);
}

TEST(ChatProjectRefresh, NotAllowedOrMatchingOffClearsWithoutARequest) {
  RefreshWorld w;
  w.server.route("GET", "/api/devices/projects", Reply::json(200, kTwoProjects));
  w.call();
  ASSERT_TRUE(w.has_list());
  w.call(/*allowed=*/false);
  EXPECT_FALSE(w.has_list());

  w.call();
  ASSERT_TRUE(w.has_list());
  EXPECT_EQ(w.server.request_count(), 2u);  // no list held, so fetched again at once
  {
    std::lock_guard lock(w.config->mutex);
    w.config->config.chat_project_matching = false;
  }
  w.call();
  EXPECT_FALSE(w.has_list());
  EXPECT_EQ(w.server.request_count(), 2u);

  // Unpaired: "unpaired", nothing sent.
  {
    std::lock_guard lock(w.config->mutex);
    w.config->config.chat_project_matching = true;
    w.config->config.device_token.clear();
  }
  w.clock.advance(600s);
  w.call();
  EXPECT_EQ(w.server.request_count(), 2u);
}

TEST(ChatProjectRefresh, SwitchOffDuringTheFetchLeavesNoList) {
  RefreshWorld w;
  w.server.route("GET", "/api/devices/projects", Reply::json(200, kTwoProjects));
  // The copy says on; the shared configuration was switched off meanwhile.
  core::Config copy = core::config_copy(w.config);
  {
    std::lock_guard lock(w.config->mutex);
    w.config->config.chat_project_matching = false;
  }
  fetch_chat_projects(w.fetched_at, w.projects, w.config, copy, true, w.env);
  EXPECT_EQ(w.server.request_count(), 1u);
  EXPECT_FALSE(w.has_list());
  EXPECT_TRUE(w.fetched_at);
}

TEST(ChatProjectRefresh, ClockGoingBackwardsFetchesAgain) {
  RefreshWorld w;
  w.server.route("GET", "/api/devices/projects", Reply::json(200, kTwoProjects));
  w.call();
  w.fetched_at = *w.fetched_at + 10s;  // a record from "the future"
  w.call();
  EXPECT_EQ(w.server.request_count(), 2u);
}

}  // namespace
}  // namespace kestrum::capture
