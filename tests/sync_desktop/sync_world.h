// What the desktop synchronisation tests share: a temporary home, the fake server, clients with
// short time limits on a real transport, and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/config_handle.h"
#include "platform/fakes/fake_clock.h"
#include "platform/http.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "sync/device_api.h"
#include "sync/http_client.h"

namespace kestrum::test {

class SyncWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::http_global_init());
    auto t = platform::make_http_transport();
    ASSERT_TRUE(t) << t.error_text();
    transport = *t;
    sync::HttpClient::Options o = sync::shared_client_options();
    o.timeout = std::chrono::seconds(5);
    client.emplace(sync::HttpClient(transport, o));
    sync::HttpClient::Options a = sync::api_client_options(sync::client_header_value());
    a.timeout = std::chrono::seconds(5);
    api.emplace(transport, a);
    a.timeout = std::chrono::milliseconds(300);
    quick_api.emplace(transport, a);
    sync::update_required_flag.store(false);
    default_clock.emplace(clock);
    config = core::make_config_handle(paired_config());
  }
  void TearDown() override { default_clock.reset(); }

  core::Config paired_config() const {
    core::Config c = core::default_config();
    c.server_url = server.url() + "/";
    c.device_token = "kst_device";
    c.tracking = true;
    return c;
  }
  std::string log() const { return log_messages(home); }
  std::filesystem::path spill_path() const { return home.data_dir() / "pending-upload.json"; }

  TempHome home;
  FakeServer server;
  platform::FakeClock clock{platform::WallTime{1765944306, 250000000}};
  std::optional<platform::ScopedDefaultClock> default_clock;
  std::shared_ptr<platform::HttpTransport> transport;
  std::optional<Result<sync::HttpClient>> client;  // the uploader's
  std::optional<sync::HttpClient> api;             // the device API's, with the client header
  std::optional<sync::HttpClient> quick_api;       // the same with a 300 ms limit, for replies that never come
  core::ConfigHandle config;
};

}  // namespace kestrum::test
