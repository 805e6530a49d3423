// Stop requests reach the program's own waiting thread: SIGTERM from a service manager on Linux,
// Ctrl-Break on a Windows console.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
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

#ifdef _WIN32
// A Ctrl-C on the program's console reaches the waiting thread through the console handler. The
// test takes a console of its own first, so the event reaches no other program.
TEST(StopSignal, ConsoleCtrlCReachesTheWaitingThread_Windows) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE),
               err = ::GetStdHandle(STD_ERROR_HANDLE);
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole());
  ::SetStdHandle(STD_INPUT_HANDLE, in);  // this test keeps writing where it wrote before
  ::SetStdHandle(STD_OUTPUT_HANDLE, out);
  ::SetStdHandle(STD_ERROR_HANDLE, err);
  ASSERT_TRUE(block_stop_signals());
  auto got = std::make_shared<std::promise<std::string>>();  // outlives a test that gave up waiting
  std::future<std::string> name = got->get_future();
  std::thread([got] { got->set_value(std::string(wait_for_stop_signal())); }).detach();
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ASSERT_EQ(name.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(name.get(), "CTRL_C_EVENT");
}
#endif

}  // namespace
}  // namespace kestrum::platform
