// The hook-control operations with the configuration they change, the config.json they save and
// the link request they send to a fake server over loopback.
#include "capture/hook_control.h"

#include <gtest/gtest.h>

#include "platform/fakes/fake_clock.h"
#include "sync/device_api.h"
#include "sync/extension_link.h"
#include "support/fake_server.h"
#include "support/temp_home.h"

namespace kestrum::capture {
namespace {

using test::FakeServer;
using test::Reply;

struct ControlWorld {
  ControlWorld() {
    core::Config c = core::default_config();
    c.server_url = server.url();
    c.device_token = "dev-token";
    c.listener_key = "klk_0123456789abcdef0123456789abcdef0123456789abcdef";
    c.autostart = true;
    c.screenshots = true;
    c.ocr = true;
    config = core::make_config_handle(c);
    HookControlParts parts;
    parts.config = config;
    parts.session = session;
    parts.clock = &clock;
    parts.apply_pause = [this](const core::ConfigHandle& h, const core::SessionHandle& s, std::optional<std::uint32_t> minutes,
                               std::int64_t now) {
      EXPECT_EQ(h, config);
      EXPECT_EQ(s, session);
      pause_calls.emplace_back(minutes, now);
      std::lock_guard lock(h->mutex);
      h->config.tracking = false;
      h->config.pause = core::Pause{"x", minutes ? std::optional<std::int64_t>(now + *minutes * 60) : std::nullopt, now};
      return h->config;
    };
    parts.apply_resume = [this](const core::ConfigHandle& h, const core::SessionHandle&, std::int64_t now) {
      resume_calls.push_back(now);
      std::lock_guard lock(h->mutex);
      h->config.tracking = true;
      h->config.pause.reset();
      return h->config;
    };
    parts.tracking_state_json = [](const core::SessionHandle&, const core::Config& c) {
      nlohmann::json until = nullptr;
      if (c.pause && c.pause->until) until = *c.pause->until;
      return nlohmann::json{{"state", c.tracking ? "active" : "paused"}, {"until", until}};
    };
    parts.apply_autostart = [this](bool on) { autostart_calls.push_back(on); };
    parts.link_extension = [](std::string_view server_url, std::string_view device_token, std::string_view token) {
      return sync::link_extension(sync::api_http_client(), server_url, device_token, token);
    };
    control = make_hook_control(std::move(parts));
  }

  core::Config on_disk() const {
    Result<core::Config> c = core::parse_config(test::read_file(home.data_dir() / "config.json"));
    EXPECT_TRUE(c) << c.error_text();
    return c ? *c : core::Config{};
  }

  test::TempHome home;
  FakeServer server;
  platform::FakeClock clock{platform::WallTime{1800000000, 0}};
  core::ConfigHandle config;
  core::SessionHandle session = std::make_shared<core::SharedSession>();
  std::shared_ptr<HookControl> control;
  std::vector<std::pair<std::optional<std::uint32_t>, std::int64_t>> pause_calls;
  std::vector<std::int64_t> resume_calls;
  std::vector<bool> autostart_calls;
};

TEST(HookControl, PauseAndResumeGoThroughThePauseModuleWithTheClock) {
  ControlWorld w;
  EXPECT_EQ(w.control->hook_status().dump(), R"({"state":"paused","until":null})");  // tracking off at start
  EXPECT_EQ(w.control->hook_pause(90).dump(), R"({"state":"paused","until":1800005400})");
  EXPECT_EQ(w.control->hook_pause(std::nullopt).dump(), R"({"state":"paused","until":null})");
  ASSERT_EQ(w.pause_calls.size(), 2u);
  EXPECT_EQ(w.pause_calls[0], (std::pair<std::optional<std::uint32_t>, std::int64_t>{90, 1800000000}));
  w.clock.advance(std::chrono::seconds(7));
  EXPECT_EQ(w.control->hook_resume().dump(), R"({"state":"active","until":null})");
  EXPECT_EQ(w.resume_calls, std::vector<std::int64_t>{1800000007});
  EXPECT_EQ(w.control->hook_status().dump(), R"({"state":"active","until":null})");
}

TEST(HookControl, SettingsAreReadAndWrittenWithTheirKeysSorted) {
  ControlWorld w;
  EXPECT_EQ(w.control->hook_settings().dump(), R"({"autostart":true,"ocr":true,"screenshots":true})");

  // Only ocr: saved, the other two unchanged, start-up registration untouched.
  EXPECT_EQ(w.control->hook_set_settings(std::nullopt, std::nullopt, false).dump(),
            R"({"autostart":true,"ocr":false,"screenshots":true})");
  core::Config saved = w.on_disk();
  EXPECT_FALSE(saved.ocr);
  EXPECT_TRUE(saved.screenshots);
  EXPECT_TRUE(saved.autostart);
  EXPECT_EQ(saved.device_token, "dev-token");
  EXPECT_TRUE(w.autostart_calls.empty());
  EXPECT_FALSE(core::config_copy(w.config).ocr);

  // Autostart set to the value it has: still saved, still applied.
  std::filesystem::remove(w.home.data_dir() / "config.json");
  w.control->hook_set_settings(true, std::nullopt, std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(w.home.data_dir() / "config.json"));
  EXPECT_EQ(w.autostart_calls, std::vector<bool>{true});

  w.control->hook_set_settings(false, false, true);
  saved = w.on_disk();
  EXPECT_FALSE(saved.autostart);
  EXPECT_FALSE(saved.screenshots);
  EXPECT_TRUE(saved.ocr);
  EXPECT_EQ(w.autostart_calls, (std::vector<bool>{true, false}));
}

TEST(HookControl, LinkChecksServerAndTokenBeforeAskingTheServer) {
  ControlWorld w;
  w.server.route("POST", "/api/devices/link", Reply::json(200, "{}"));
  const std::string url = w.server.url();
  struct Row {
    std::string token;
    std::string server;
    bool answer;
    bool sent;
  };
  const std::vector<Row> rows = {
      {"kstm_", url, false, false},
      {"kstm_" + std::string(196, 'a'), url, false, false},
      {"KSTM_abcdef", url, false, false},
      {"xkstm_abc", url, false, false},
      {"kstm_a", url, true, true},
      {"kstm_" + std::string(195, 'a'), url, true, true},
      {"kstm_abc", url + "/", true, true},
      {"kstm_abc", "  " + url + "//  ", true, true},
      {"kstm_abc", "https://127.0.0.1:" + std::to_string(w.server.port()), false, false},
      {"kstm_abc", "http://localhost:" + std::to_string(w.server.port()), false, false},
      {"kstm_abc", "", false, false},
      {"kstm_abc", "http://user:pw@127.0.0.1:" + std::to_string(w.server.port()), false, false},
  };
  std::size_t requests = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.token.substr(0, 12) + " " + row.server);
    EXPECT_EQ(w.control->hook_link(row.token, row.server), row.answer);
    if (row.sent) ++requests;
    ASSERT_EQ(w.server.request_count(), requests);
  }
  const auto sent = w.server.requests().front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/devices/link");
  EXPECT_EQ(sent.body, R"({"token":"kstm_a"})");
  ASSERT_NE(sent.header("authorization"), nullptr);
  EXPECT_EQ(*sent.header("authorization"), "Bearer dev-token");
}

TEST(HookControl, LinkFailsOnEveryResultWord) {
  ControlWorld w;
  // The server refuses: 401 and 500.
  w.server.enqueue(Reply::with_status(401));
  EXPECT_FALSE(w.control->hook_link("kstm_abc", w.server.url()));
  w.server.enqueue(Reply::with_status(500));
  EXPECT_FALSE(w.control->hook_link("kstm_abc", w.server.url()));
  EXPECT_EQ(w.server.request_count(), 2u);
  // Unpaired: nothing is sent.
  {
    std::lock_guard lock(w.config->mutex);
    w.config->config.device_token.clear();
  }
  EXPECT_FALSE(w.control->hook_link("kstm_abc", w.server.url()));
  EXPECT_EQ(w.server.request_count(), 2u);
  // No reply.
  {
    std::lock_guard lock(w.config->mutex);
    w.config->config.device_token = "dev-token";
  }
  const std::string url = w.server.url();
  w.server.stop();
  EXPECT_FALSE(w.control->hook_link("kstm_abc", url));
}

TEST(HookControl, LinkWithoutAClientAnswersFalse) {
  test::TempHome home;
  FakeServer server;
  core::Config c = core::default_config();
  c.server_url = server.url();
  c.device_token = "t";
  HookControlParts parts;
  parts.config = core::make_config_handle(c);
  parts.session = std::make_shared<core::SharedSession>();
  parts.link_extension = [](std::string_view server_url, std::string_view device_token, std::string_view token) {
    return sync::link_extension(nullptr, server_url, device_token, token);
  };
  EXPECT_FALSE(make_hook_control(std::move(parts))->hook_link("kstm_abc", server.url()));
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace kestrum::capture
