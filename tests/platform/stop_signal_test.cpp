// Stop requests reach the program's own waiting thread: SIGTERM from a service manager on Linux,
// Ctrl-Break on a Windows console.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/subprocess.h"

namespace kestrum::platform {
namespace {

// The child's standard streams are in text mode: Windows ends its lines with CR LF.
#ifdef _WIN32
constexpr const char* kReady = "ready\r\n";
#else
constexpr const char* kReady = "ready\n";
#endif

#ifdef _WIN32
// Wine implements GenerateConsoleCtrlEvent for Ctrl-C only.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

TEST(StopSignal, ReachesTheWaitingThread) {
#ifdef _WIN32
  if (under_wine()) GTEST_SKIP() << "wine does not deliver Ctrl-Break";
#endif
  test::RunningProgram child(KESTRUM_STOP_SIGNAL_CHILD, {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (child.err_so_far() != kReady && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(child.err_so_far(), kReady);
  child.terminate();
  const test::ProgramResult r = child.wait(std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 0);
#ifdef _WIN32
  EXPECT_EQ(r.out, "CTRL_BREAK_EVENT\r\n");
#else
  EXPECT_EQ(r.out, "SIGTERM\n");
#endif
}

}  // namespace
}  // namespace kestrum::platform
