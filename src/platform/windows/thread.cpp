#include "platform/thread.h"

#include "platform/native.h"
#include "platform/windows/win_util.h"

#include <process.h>

namespace kestrum::platform {
namespace {

unsigned __stdcall trampoline(void* start) {
  os::run_thread_start(start);
  return 0;
}

// Static initialisation runs on the initial thread.
const DWORD g_main_thread_id = ::GetCurrentThreadId();

HANDLE from_handle(std::uintptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

void os::join_thread(std::uintptr_t handle) {
  ::WaitForSingleObject(from_handle(handle), INFINITE);
  ::CloseHandle(from_handle(handle));
}

void os::detach_thread(std::uintptr_t handle) { ::CloseHandle(from_handle(handle)); }

Result<Thread> start_thread(std::size_t stack_bytes, void (*entry)(void*), void* arg) {
  constexpr std::size_t kMinStack = 64 * 1024;
  if (stack_bytes < kMinStack) stack_bytes = kMinStack;
  if (stack_bytes > 0xffffffffu) return Error{"failed to spawn thread: stack size too large"};
  auto* start = new os::ThreadStart{entry, arg};
  // The size is the stack's reservation: what the thread may grow to, as a thread's stack size is
  // elsewhere.
  const std::uintptr_t h = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), trampoline, start,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) {
    const DWORD err = ::GetLastError();
    delete start;
    return Error{"failed to spawn thread: " + win::error_text(err)};
  }
  Thread t;
  t.handle_ = h;
  return t;
}

bool is_main_thread() { return ::GetCurrentThreadId() == g_main_thread_id; }

}  // namespace kestrum::platform
