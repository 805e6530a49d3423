// Browser sign-in end to end against the fake server: the claim, the hand-over of its result, the
// connect page, the polls and every way they end; the superseded worker; the device name.
#include "sync/claim.h"
#include "sync/connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/config.h"
#include "platform/fakes/fake_environment.h"
#include "platform/random.h"
#include "sync_world.h"

namespace kestrum::sync {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Real time, but each wait lasts a few milliseconds whatever its deadline.
class QuickClock final : public platform::Clock {
 public:
  platform::WallTime wall_now() const override { return platform::system_clock().wall_now(); }
  platform::MonotonicInstant monotonic_now() const override { return platform::system_clock().monotonic_now(); }
  void wait_until(platform::MonotonicInstant, platform::StopRequest*) const override {
    std::this_thread::sleep_for(20ms);
  }
};

class ConnectTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    core::Config c = core::default_config();
    c.server_url = server.url() + "//";
    c.tracking = true;
    config = core::make_config_handle(c);
    h = ConnectHandles{config, make_connect_state("idle"), std::make_shared<std::atomic<std::uint64_t>>(0),
                       core::make_shared_flag(true), false};
    env.make_client = [this]() -> Result<HttpClient> {
      HttpClient::Options o;
      o.timeout = 5s;
      return HttpClient(transport, o);
    };
    env.open_url = [this](const std::string& url) {
      std::lock_guard lock(mutex);
      opened.push_back(url);
      return false;  // a failure to open changes nothing
    };
    env.place_widget = [this] { placed++; };
    env.apply_autostart = [this] { autostarted++; };
    env.clock = std::make_shared<QuickClock>();
    auto e = std::make_shared<platform::FakeEnvironment>();
    e->set_var("HOSTNAME", "build-box");
    env.env = e;
    // The fake server listens on loopback, which the program's rule maps to the default server.
    env.base_url = [](std::string_view url) {
      while (url.ends_with('/')) url.remove_suffix(1);
      return std::string(url);
    };
    env.keep_worker = [this](core::WorkerThread t) {
      std::lock_guard lock(mutex);
      workers.push_back(std::move(t));
    };
  }
  void TearDown() override {
    join_workers();
    SyncWorld::TearDown();
  }
  void join_workers() {
    std::vector<core::WorkerThread> all;
    {
      std::lock_guard lock(mutex);
      all.swap(workers);
    }
    for (auto& w : all) w.join();
  }
  std::string code_of(const test::RecordedRequest& r) { return nlohmann::json::parse(r.body).value("code", ""); }

  ConnectHandles h;
  ConnectEnvironment env;
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<core::WorkerThread> workers;
  std::atomic<int> placed{0}, autostarted{0};
};

TEST_F(ConnectTest, SignInEndToEnd) {
  server.enqueue(Reply::with_status(201));                                         // claim
  server.enqueue(Reply::json(200, R"({"status":"pending"})"));                    // poll 1
  server.enqueue(Reply::with_status(200, "<html>"));                              // poll 2
  server.enqueue(Reply::json(500, R"({"status":"ready","token":"kst_new","x":1})"));  // poll 3 pairs

  ASSERT_TRUE(start_connect(h, env));
  EXPECT_EQ(connect_state_word(h.connect_state), "waiting");
  join_workers();

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const std::string code = code_of(reqs[0]);
  EXPECT_THAT(code, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(reqs[0].target, "/api/devices/claim");
  EXPECT_EQ(reqs[0].body, R"({"code":")" + code + R"(","name":"build-box","os":"linux"})");
  EXPECT_EQ(*reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("authorization"), nullptr);
  EXPECT_EQ(reqs[0].header("x-kestrum-client"), nullptr);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(reqs[i].target, "/api/devices/claim");
    EXPECT_EQ(reqs[i].body, R"({"code":")" + code + R"("})");
  }
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], server.url() + "/connect-device?code=" + code);

  const core::Config c = core::config_copy(config);
  EXPECT_EQ(c.device_token, "kst_new");
  EXPECT_FALSE(c.tracking);
  EXPECT_TRUE(c.confirm_pending);
  EXPECT_EQ(c.server_url, server.url() + "//");  // pairing leaves the server URL alone
  EXPECT_FALSE(h.auth_failed->load());
  EXPECT_EQ(connect_state_word(h.connect_state), "done");
  EXPECT_EQ(placed.load(), 1);
  EXPECT_EQ(autostarted.load(), 1);  // autostart is on in a fresh configuration
  EXPECT_THAT(test::read_file(home.data_dir() / "config.json"), HasSubstr(R"("device_token": "kst_new")"));
  EXPECT_THAT(log(), HasSubstr("connect: signed in, waiting to start\n"));
}

TEST_F(ConnectTest, AutostartOnlyWhenOn) {
  {
    std::lock_guard lock(config->mutex);
    config->config.autostart = false;
  }
  server.enqueue(Reply::with_status(200));
  server.enqueue(Reply::json(200, R"({"status":"ready","token":"t"})"));
  ASSERT_TRUE(start_connect(h, env));
  join_workers();
  EXPECT_EQ(connect_state_word(h.connect_state), "done");
  EXPECT_EQ(autostarted.load(), 0);
}

TEST_F(ConnectTest, FirstPollComesTwoSecondsAfterTheClaim) {
  auto fake = std::make_shared<platform::FakeClock>();
  std::vector<std::chrono::nanoseconds> waits;
  fake->on_wait([&, fake = fake.get()](platform::MonotonicInstant deadline) {
    waits.push_back(deadline - fake->monotonic_now());
  });
  env.clock = fake;
  server.enqueue(Reply::with_status(200));
  server.enqueue(Reply::with_status(404));
  ASSERT_TRUE(start_connect(h, env));
  join_workers();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0], 2s);
  EXPECT_EQ(connect_state_word(h.connect_state), "expired");
  EXPECT_THAT(log(), HasSubstr("connect: claim expired/consumed before this app could collect it\n"));
}

TEST_F(ConnectTest, ClaimFailuresAnswerTheErrorAndPollNothing) {
  set_connect_state(h.connect_state, "expired");
  server.enqueue(Reply::with_status(500));
  Status got = start_connect(h, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error_text(),
            "server answered 500 Internal Server Error for " + server.url() + "/api/devices/claim");
  join_workers();
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(connect_state_word(h.connect_state), "expired");  // unchanged
  EXPECT_TRUE(opened.empty());
  EXPECT_THAT(log(), HasSubstr("connect: couldn't open a sign-in request (server answered 500"));

  const std::string url = server.url();
  server.stop();
  got = start_connect(h, env);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error_text(), ::testing::StartsWith("can't reach " + url + ": "));

  env.make_client = []() -> Result<HttpClient> { return Error{"no transport"}; };
  EXPECT_EQ(start_connect(h, env).error_text(), "connect thread ended");
  EXPECT_EQ(h.connect_attempt->load(), 3u);
}

TEST_F(ConnectTest, RefusalsBeforeAnyRequest) {
  ConnectHandles test_mode = h;
  test_mode.test_mode = true;
  EXPECT_EQ(start_connect(test_mode, env).error_text(), "test mode: sign-in is disabled");
  platform::set_random_source_for_testing([](std::span<std::uint8_t>) { return false; });
  EXPECT_EQ(start_connect(h, env).error_text(), "no secure random source answered");
  platform::set_random_source_for_testing(nullptr);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(h.connect_attempt->load(), 0u);
}

TEST_F(ConnectTest, ReadyWithoutTokenAndNeverApprovedExpire) {
  server.enqueue(Reply::with_status(200));
  server.enqueue(Reply::json(200, R"({"status":"ready","token":42})"));
  ASSERT_TRUE(start_connect(h, env));
  join_workers();
  EXPECT_EQ(connect_state_word(h.connect_state), "expired");
  EXPECT_THAT(log(), HasSubstr("connect: ready reply without a token\n"));

  // Never approved: 450 polls, then expired. The fake clock makes the waits instant.
  env.clock = std::make_shared<platform::FakeClock>();
  server.set_fallback(Reply::json(200, R"({"status":"pending"})"));
  const std::size_t before = server.request_count();
  ASSERT_TRUE(start_connect(h, env));
  join_workers();
  EXPECT_EQ(server.request_count() - before, 1u + 450u);
  EXPECT_EQ(connect_state_word(h.connect_state), "expired");
  EXPECT_THAT(log(), HasSubstr("connect: poll timed out after 15min\n"));
  EXPECT_EQ(core::config_copy(config).device_token, "");
}

// A token that would break every request (a line break, a control character) or config.json (2 MiB
// of it) ends the sign-in as expired, storing nothing; a token at the length limit pairs.
TEST_F(ConnectTest, AnUnusableTokenExpiresTheSignInAndStoresNothing) {
  for (const std::string& token : {std::string(std::size_t{2} << 20, 'a'), std::string("kst_a\r\nX-Injected: 1")}) {
    server.enqueue(Reply::with_status(200));
    server.enqueue(Reply::json(200, nlohmann::json{{"status", "ready"}, {"token", token}}.dump()));
    ASSERT_TRUE(start_connect(h, env));
    join_workers();
    EXPECT_EQ(connect_state_word(h.connect_state), "expired") << token.size();
    EXPECT_EQ(core::config_copy(config).device_token, "") << token.size();
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "config.json")) << token.size();
    EXPECT_EQ(placed.load(), 0);
  }
  EXPECT_THAT(log(), HasSubstr("connect: ready reply with an unusable token (not 1 to 4096 visible ASCII characters)\n"));

  const std::string longest(DEVICE_TOKEN_MAX_BYTES, 't');
  server.enqueue(Reply::with_status(200));
  server.enqueue(Reply::json(200, nlohmann::json{{"status", "ready"}, {"token", longest}}.dump()));
  ASSERT_TRUE(start_connect(h, env));
  join_workers();
  EXPECT_EQ(core::config_copy(config).device_token, longest);
  EXPECT_EQ(connect_state_word(h.connect_state), "done");
}

TEST(ConnectParts, UsableDeviceTokens) {
  for (const std::string& ok : {std::string("t"), std::string("kst_0123-abc.DEF~+/="), std::string(4096, 'x')}) {
    EXPECT_TRUE(usable_device_token(ok)) << ok.size();
  }
  for (const std::string& bad : {std::string(), std::string(4097, 'x'), std::string("a b"), std::string("a\tb"),
                                 std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"), std::string("\xc3\xa9"),
                                 std::string("a\0b", 3)}) {
    EXPECT_FALSE(usable_device_token(bad)) << bad.size();
  }
}

TEST_F(ConnectTest, NewerSignInStopsTheOlderWorker) {
  server.set_fallback(Reply::json(200, R"({"status":"pending"})"));
  ASSERT_TRUE(start_connect(h, env));
  ASSERT_TRUE(server.wait_for_requests(3, 5s));  // the first worker polls
  const std::string first = code_of(server.requests()[0]);
  ASSERT_TRUE(start_connect(h, env));
  std::string second;
  for (const auto& r : server.requests()) {
    if (code_of(r) != first) second = code_of(r);
  }
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(server.wait_for_requests(server.request_count() + 3, 5s));
  auto count_first = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += code_of(r) == first ? 1 : 0;
    return n;
  };
  const std::size_t settled = count_first();
  ASSERT_TRUE(server.wait_for_requests(server.request_count() + 3, 5s));
  EXPECT_EQ(count_first(), settled);  // the first sends nothing after its current poll

  // Approved for the newest: only it pairs.
  server.set_fallback(Reply::json(200, R"({"status":"ready","token":"kst_second"})"));
  join_workers();
  EXPECT_EQ(core::config_copy(config).device_token, "kst_second");
  EXPECT_EQ(connect_state_word(h.connect_state), "done");
  EXPECT_EQ(placed.load(), 1);
}

TEST(ConnectParts, BaseUrlAndDeviceName) {
  EXPECT_EQ(connect_base_url("https://kestrum.example.org///"), "https://kestrum.example.org");
  EXPECT_EQ(connect_base_url("http://127.0.0.1:9/"), core::effective_server_url("http://127.0.0.1:9"));
  EXPECT_NE(connect_base_url("http://127.0.0.1:9/"), "http://127.0.0.1:9");

  struct Case {
    std::optional<std::string> computer, host;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"DESK-1", "host", "DESK-1"},
      {" \t", "host", "My computer"},
      {std::nullopt, "host", "host"},
      {std::nullopt, "  ", "My computer"},
      {std::string("\xFF"), "host", "host"},  // not UTF-8: as if unset
      {std::nullopt, std::nullopt, "My computer"},
      {" padded ", std::nullopt, " padded "},
  };
  for (const Case& c : cases) {
    platform::FakeEnvironment e;
    if (c.computer) e.set_var("COMPUTERNAME", *c.computer);
    if (c.host) e.set_var("HOSTNAME", *c.host);
    EXPECT_EQ(connect_device_name(e), c.want);
  }
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(claim_code_text(bytes), "000fa5ff");
}

}  // namespace
}  // namespace kestrum::sync
