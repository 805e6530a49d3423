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

}  // namespace kestrum::test
