// The headless run loop's world for in-process tests: a temporary home, the fake device-API
// server, a fake clock that moves only when told (a wait moves it to its deadline at once), a fake
// environment, real probes over the temporary home that read the same clock, and HTTP clients with
// short time limits.
//
// The tests that use it are built with the configuration loader of a test build whose default
// server URL is http://127.0.0.1:KESTRUM_TEST_SERVER_PORT (the loader maps every loopback URL to
// the default one), and the fake server listens on that port: config.json can then name the fake
// server, and `run` reads it from there as it does in the field.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "headless/run.h"
#include "platform/clock.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "probes/registry.h"
#include "support/fake_server.h"
#include "support/fixed_port_server.h"
#include "support/temp_home.h"
#include "support/test_clients.h"
#include "sync/device_api.h"

namespace kestrum::headless::test {

using namespace std::chrono_literals;
using kestrum::test::FakeServer;
using kestrum::test::Reply;

inline constexpr std::uint16_t kServerPort = kestrum::test::kFixedServerPort;
inline const std::string kServerUrl = "http://127.0.0.1:" + std::to_string(kServerPort);
using kestrum::test::fixed_port_server;

// A config.json paired to the fake server, with `extra` members.
inline std::string paired_config(const std::string& extra = R"("tracking":true)",
                                 const std::string& token = "tok-1") {
  return R"({"server_url":")" + kServerUrl + R"(","device_token":")" + token +
         R"(","screenshots":false,"ocr":false,"privacy_v2":true,"listener_key":"klk_1")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

struct RunWorld {
  kestrum::test::ScopedClientKind kind;  // the headless program's, put back when the world ends
  kestrum::test::TempHome home;
  std::unique_ptr<FakeServer> server_holder = fixed_port_server();
  FakeServer& server = *server_holder;
  // Moved by the test and by every wait. The wall clock starts a second past the real time, so
  // files written by the test count as written a moment ago.
  platform::FakeClock clock{[] {
    const platform::WallTime w = platform::system_clock().wall_now();
    return platform::WallTime{w.sec + 1, 250000000};
  }()};
  platform::FakeEnvironment environment{home.path()};
  sync::HttpClient api = kestrum::test::test_api_client();
  Result<sync::HttpClient> upload = kestrum::test::test_upload_client();
  std::vector<MonotonicInstant> waits;  // deadlines the loop waited for
  std::function<void()> on_wait;        // runs at each wait, before the clock moves
  std::shared_ptr<StopRequest> stop = std::make_shared<StopRequest>();
  std::vector<bool> worker_installs;    // update workers started (their install flag)
  std::optional<UpdateSender> worker;   // the last update worker's sending end

  RunWorld() {
    sync::update_required_flag = false;
    clock.on_wait([this](MonotonicInstant deadline) {
      waits.push_back(deadline);
      if (on_wait) on_wait();
    });
    // The default replies: a heartbeat without commands and without a word on the pause, and
    // every ingest accepted.
    server.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
    server.route("POST", "/api/ingest", Reply::json(200, "{}"));
  }

  void advance(std::chrono::seconds by) { clock.advance(by); }
  std::int64_t unix_now() const { return clock.unix_now(); }

  void write_config(const std::string& text) const { home.write(".config/kestrum/config.json", text); }

  RunEnvironment env() {
    RunEnvironment e{.clock = clock,
                     .environment = environment,
                     .update = UpdateEnvironment{.clock = clock, .environment = environment}};
    e.make_probes = [this](const probes::ChatProjects& projects) {
      return probes::default_probes(projects, clock, environment);
    };
    e.api_client = [this]() -> const sync::HttpClient* { return &api; };
    e.upload_client = [this]() -> const Result<sync::HttpClient>& { return upload; };
    e.heartbeat_wait = 2s;
    e.update.updater_key = "";
    e.update.update_required = &sync::update_required_flag;
    e.update.start_worker = [this](UpdateSender sender, bool install) {
      worker_installs.push_back(install);
      worker.emplace(std::move(sender));
    };
    return e;
  }

  // Start-up with config.json as written.
  RunState start(const RunEnvironment& e) {
    std::optional<RunState> state = run_startup(e, stop);
    if (!state) throw std::runtime_error("run_startup refused");
    return std::move(*state);
  }

  std::filesystem::path data(const std::string& name) const { return home.data_dir() / name; }
  std::string log() const { return kestrum::test::log_messages(home); }

  // The bodies of the requests to one path, in order.
  std::vector<std::string> bodies(const std::string& path) const {
    std::vector<std::string> out;
    for (auto& r : server.requests()) {
      if (r.path() == path) out.push_back(r.body);
    }
    return out;
  }
  std::size_t count(const std::string& path) const { return bodies(path).size(); }
};

}  // namespace kestrum::headless::test
