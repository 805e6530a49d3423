// Console stop events on Windows, tested in this process.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <windows.h>

namespace kestrum::platform {
namespace {

// A Ctrl-C on the program's console reaches the waiting thread through the console handler. The
// test takes a console of its own first, so the event reaches no other program. It is a program of
// its own that runs alone: wine's consoles have hung a run of it beside other test programs.
TEST(StopSignal, ConsoleCtrlCReachesTheWaitingThread_Windows) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE),
               err = ::GetStdHandle(STD_ERROR_HANDLE);
  // The console's host must not inherit this program's output: it could outlive the program and
  // keep the output open for whoever reads it.
  for (const HANDLE h : {in, out, err}) (void)::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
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
  const bool arrived = name.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Leave the console before the program ends: its end would otherwise reach the handler as a
  // close event, which the handler holds while the program stops (wine then waits for good).
  ::FreeConsole();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(name.get(), "CTRL_C_EVENT");
}

}  // namespace
}  // namespace kestrum::platform
