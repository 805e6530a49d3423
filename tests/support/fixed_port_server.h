// The fake server on the build tree's fixed test port, for test programs whose default server URL
// names that port (tests/support/fixed_server_url.cpp.in). The including test binary defines
// KESTRUM_TEST_SERVER_PORT and holds the resource lock kestrum_test_server_port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/fake_server.h"
#include "support/temp_home.h"

namespace kestrum::test {

inline constexpr std::uint16_t kFixedServerPort = KESTRUM_TEST_SERVER_PORT;

// Another test build's run may hold the port for a while: wait for it rather than fail.
inline std::unique_ptr<FakeServer> fixed_port_server() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    try {
      return std::make_unique<FakeServer>(kFixedServerPort);
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() >= give_up) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

// The fixed-port server answering every heartbeat with no commands, and `home`'s desktop agent
// paired with it and tracking (no screenshots or screen text), with the device token "tok-<name>"
// and the listener key "klk_<name>".
inline std::unique_ptr<FakeServer> serve_paired_desktop(const TempHome& home, const std::string& name) {
  auto server = fixed_port_server();
  server->route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
  home.write(".config/kestrum/config.json",
             R"({"server_url":")" + server->url() + R"(","device_token":"tok-)" + name +
                 R"(","tracking":true,"screenshots":false,"ocr":false,"privacy_v2":true,"listener_key":"klk_)" + name +
                 R"("})");
  return server;
}

}  // namespace kestrum::test
