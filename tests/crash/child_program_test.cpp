// The desktop program (the crash harness's child: its real start-up, loopback API and exit path)
// in two situations of its own, with real processes, sockets, files and clocks: keyed /settings
// writes racing a stop, which must leave no temporary file behind, and keyed bodies that trickle
// in, which must neither stop the loopback API answering nor stay open for long.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture_desktop/raw_http.h"
#include "core/config.h"
#include "crash/crash_harness.h"
#include "crash/scaled_clock.h"
#include "support/subprocess.h"
#include "support/temp_home.h"

namespace kestrum::crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKeyHeader = "x-kestrum-key: klk_child";

// A paired configuration in `home` (its server is the build's fake-server port, where nothing
// needs to answer).
void write_paired_config(const test::TempHome& home) {
  home.write(".config/kestrum/config.json",
             R"({"server_url":"http://127.0.0.1:)" + std::to_string(KESTRUM_CRASH_SERVER_PORT) +
                 R"(","device_token":"child-token","tracking":true,"screenshots":false,"ocr":false,)"
                 R"("listener_key":"klk_child","autostart":false,"privacy_v2":true})");
}

std::vector<std::string> child_args(const test::TempHome& home, std::uint16_t port) {
  const TimeAnchors anchors = TimeAnchors::now(1);
  return {"--anchor-wall-ns", std::to_string(anchors.wall_ns), "--anchor-mono-ns", std::to_string(anchors.mono_ns),
          "--scale",          "1",
          "--journal",        (home.path() / "journal.tsv").string(),
          "--listener-port",  std::to_string(port)};
}

test::EnvChanges child_env(const test::TempHome& home) {
  const fs::path runtime = home.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  return {{"XDG_RUNTIME_DIR", runtime.string()}};
}

// One run of the program in `home`, with its loopback API on a free port.
struct ChildRun {
  explicit ChildRun(const test::TempHome& home)
      : port(free_port()), program(KESTRUM_CRASH_CHILD, child_args(home, port), child_env(home)) {}

  // Whether the loopback API answers /ping within the start-up's time.
  bool answers() {
    return test::wait_for(
        [&] { return test::raw_exchange(port, test::raw_request("GET", "/ping"), 1s).body == "kestrum-agent"; }, 30s);
  }

  std::uint16_t port;
  test::RunningProgram program;
};

// The temporary files in the data folder.
std::vector<std::string> temporary_files(const test::TempHome& home) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(home.data_dir())) {
    if (entry.path().filename().string().ends_with(".tmp")) out.push_back(entry.path().filename().string());
  }
  return out;
}

// Settings changes of the extension's keep coming while the program stops (SIGTERM, the exit path
// that saves config.json): a write in progress ends before the process does, and none begins
// after, so no config.json.tmp (which holds the device token) is left behind, and config.json
// stays whole.
TEST(ChildProgram, SettingsWritesRacingAStopLeaveNoTemporaryFile) {
  std::mt19937_64 random(std::random_device{}());
  std::vector<std::string> left;
  for (int run = 1; run <= 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    test::TempHome home;
    write_paired_config(home);
    ChildRun child(home);
    ASSERT_TRUE(child.answers());
    std::atomic<bool> stopped{false};
    std::atomic<int> saved{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        for (int i = w; !stopped.load(); ++i) {
          const char* body = i % 2 == 0 ? R"({"screenshots":true})" : R"({"screenshots":false})";
          if (test::raw_exchange(child.port, test::raw_request("POST", "/settings", {kKeyHeader}, body), 2s).status ==
              200) {
            ++saved;
          }
        }
      });
    }
    EXPECT_TRUE(test::wait_for([&] { return saved.load() >= 20; }, 20s));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    child.program.terminate();
    const test::ProgramResult result = child.program.wait(30s);
    stopped = true;
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (const std::string& name : temporary_files(home)) left.push_back("run " + std::to_string(run) + ": " + name);
    Result<core::Config> config = core::parse_config(test::read_file(home.data_dir() / "config.json"));
    ASSERT_TRUE(config) << config.error_text();
    EXPECT_EQ(config->device_token, "child-token");
  }
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

// Eight keyed bodies sent a byte a second (never idle long enough for the idle rule): while they
// trickle, /ping and the keyed routes are answered, not "busy"; each is closed, without a reply,
// once it has not arrived whole 10 seconds after its first line.
TEST(ChildProgram, TricklingKeyedBodiesHoldNoHandler) {
  test::TempHome home;
  write_paired_config(home);
  ChildRun child(home);
  ASSERT_TRUE(child.answers());
  test::TricklingRequests slow(child.port, 8,
                               "POST /settings HTTP/1.1\r\nHost: x\r\n" + kKeyHeader + "\r\nContent-Length: 100\r\n\r\n{");
  ASSERT_TRUE(slow.started());
  const auto start = std::chrono::steady_clock::now();
  while (!slow.all_closed() && std::chrono::steady_clock::now() - start < 25s) {
    slow.step();
    EXPECT_EQ(test::raw_exchange(child.port, test::raw_request("GET", "/ping")).status, 200);
    EXPECT_EQ(test::raw_exchange(child.port, test::raw_request("GET", "/state", {kKeyHeader})).status, 200);
    EXPECT_EQ(test::raw_exchange(child.port, test::raw_request("GET", "/settings", {kKeyHeader})).status, 200);
    std::this_thread::sleep_for(1s);
  }
  for (const auto& closed : slow.closed_after()) {
    ASSERT_TRUE(closed) << "a connection still open after 25 s";
    EXPECT_GE(*closed, 9s);
  }
  child.program.terminate();
  EXPECT_EQ(child.program.wait(30s).exit_code, 0);
}

}  // namespace
}  // namespace kestrum::crash
