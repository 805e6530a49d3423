// The headless run loop's world for in-process tests: a temporary home, the fake device-API
// server, clocks that move only when told, real probes over the temporary home that read the same
// clocks, and HTTP clients with short time limits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "headless/run.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "probes/probe_fakes.h"
#include "probes/registry.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "sync/device_api.h"

namespace kestrum::headless::test {

using namespace std::chrono_literals;
using kestrum::test::FakeServer;
using kestrum::test::Reply;

inline HttpClient test_client(HttpClient::Options options) {
  Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
  EXPECT_TRUE(transport.ok());
  options.timeout = 3s;
  return HttpClient(std::move(*transport), std::move(options));
}

// The device-API client as the program builds it (header x-kestrum-client), with short limits.
inline HttpClient test_api_client() { return test_client(api_client_options(client_header_value())); }
inline Result<HttpClient> test_upload_client() { return test_client(shared_client_options()); }

struct RunWorld {
  kestrum::test::TempHome home;
  FakeServer server;
  // Wall clock and monotonic clock, moved by the test. The wall clock starts a second past the
  // real time, so files written by the test count as written a moment ago.
  platform::WallTime wall = [] {
    platform::WallTime w = platform::wall_now();
    return platform::WallTime{w.sec + 1, 250000000};
  }();
  MonotonicInstant mono = MonotonicInstant{} + std::chrono::hours(1000);
  probes::test::FakeClock probe_clock;
  probes::test::FakeEnvironment probe_env;
  HttpClient api = test_api_client();
  Result<HttpClient> upload = test_upload_client();
  bool api_missing = false;
  std::vector<MonotonicInstant> waits;  // deadlines the loop waited for
  std::shared_ptr<StopRequest> stop = std::make_shared<StopRequest>();
  std::vector<bool> worker_installs;    // update workers started (their install flag)
  std::map<std::string, std::string> vars;

  RunWorld() {
    set_client_kind(HEADLESS_CLIENT_KIND);
    probe_env.profile = home.path();
    probe_env.roaming = home.path() / ".config";
    probe_env.local = home.path() / ".local" / "share";
    sync_probe_clock();
    // The default reply of the heartbeat: no commands, nothing about the pause.
    server.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
    server.route("POST", "/api/ingest", Reply::json(200, "{}"));
  }

  void sync_probe_clock() {
    probe_clock.wall = wall;
    probe_clock.mono = mono;
  }

  // The next tick 30 s later on both clocks.
  void advance(std::chrono::seconds by = 30s) {
    wall.sec += by.count();
    mono += by;
    sync_probe_clock();
  }

  // A config.json paired to the fake server. The loader maps a loopback URL to the default server
  // URL, so tests that load the file keep the loop's URL in memory instead (see `start`).
  void write_config(const std::string& extra = R"("tracking":true)") {
    home.write(".config/kestrum/config.json",
               R"({"server_url":"https://kestrum.example.org","device_token":"tok-1","screenshots":false,)"
               R"("ocr":false,"privacy_v2":true,"listener_key":"klk_1",)" + extra + "}");
  }

  RunEnvironment env() {
    RunEnvironment e;
    e.wall_now = [this] { return wall; };
    e.monotonic_now = [this] { return mono; };
    e.wait_until = [this](MonotonicInstant deadline) {
      waits.push_back(deadline);
      if (deadline > mono) mono = deadline;
      sync_probe_clock();
    };
    e.make_probes = [this](const probes::ChatProjects& projects) {
      return probes::default_probes(projects, probe_clock, probe_env);
    };
    e.api_client = [this]() -> const HttpClient* { return api_missing ? nullptr : &api; };
    e.upload_client = [this]() -> const Result<HttpClient>& { return upload; };
    e.heartbeat_wait = 2s;
    e.update.monotonic_now = [this] { return mono; };
    e.update.env_var = [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    e.update.updater_key = "";
    e.update.update_required = &update_required_flag;
    e.update.start_worker = [this](UpdateSender, bool install) { worker_installs.push_back(install); };
    return e;
  }

  // Start-up with config.json as written, the loop then pointed at the fake server.
  RunState start(const RunEnvironment& e) {
    std::optional<RunState> state = run_startup(e, stop);
    EXPECT_TRUE(state.has_value());
    state->config.server_url = server.url();
    return std::move(*state);
  }

  std::filesystem::path data(const std::string& name) const { return home.data_dir() / name; }

  // The requests to one path, in order.
  std::vector<kestrum::test::RecordedRequest> requests(const std::string& path) const {
    std::vector<kestrum::test::RecordedRequest> out;
    for (auto& r : server.requests()) {
      if (r.path() == path) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> bodies(const std::string& path) const {
    std::vector<std::string> out;
    for (auto& r : requests(path)) out.push_back(r.body);
    return out;
  }
};

}  // namespace kestrum::headless::test
