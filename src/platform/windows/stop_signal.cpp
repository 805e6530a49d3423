// Console stop events (Ctrl-C, Ctrl-Break, the console window closed, log-off, shutdown) through a
// console control handler. The handler only raises an event; the waiting thread does the rest.
#include "platform/stop_signal.h"

#include "platform/windows/win_util.h"

#include <atomic>

namespace kestrum::platform {
namespace {

HANDLE g_event = nullptr;  // auto-reset; created once by block_stop_signals
std::atomic<DWORD> g_last_type{CTRL_C_EVENT};

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  g_last_type.store(type);
  ::SetEvent(g_event);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this handler returns: hold it while the program
    // stops in order and returns from main (the system allows a few seconds).
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

Status block_stop_signals() {
  if (g_event == nullptr) {
    g_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (g_event == nullptr) return make_error("CreateEvent: " + win::error_text(::GetLastError()));
  }
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    return make_error("SetConsoleCtrlHandler: " + win::error_text(::GetLastError()));
  }
  return {};
}

std::string_view wait_for_stop_signal() {
  ::WaitForSingleObject(g_event, INFINITE);
  switch (g_last_type.load()) {
    case CTRL_C_EVENT: return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT: return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT: return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT: return "CTRL_LOGOFF_EVENT";
    default: return "CTRL_SHUTDOWN_EVENT";
  }
}

}  // namespace kestrum::platform
