#include "platform/thread.h"

#include "platform/windows/win_util.h"

#include <process.h>

namespace kestrum::platform {

struct Thread::Native {
  HANDLE handle;
};

Thread::Thread() = default;
Thread::~Thread() {
  if (joinable()) detach();
}
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) detach();
    native_ = std::move(other.native_);
  }
  return *this;
}

bool Thread::joinable() const { return native_ != nullptr; }

void Thread::join() {
  if (!native_) return;
  ::WaitForSingleObject(native_->handle, INFINITE);
  ::CloseHandle(native_->handle);
  native_.reset();
}

void Thread::detach() {
  if (!native_) return;
  ::CloseHandle(native_->handle);
  native_.reset();
}

namespace {

struct Start {
  void (*entry)(void*);
  void* arg;
};

unsigned __stdcall trampoline(void* p) {
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  start.entry(start.arg);
  return 0;
}

// Static initialisation runs on the initial thread.
const DWORD g_main_thread_id = ::GetCurrentThreadId();

}  // namespace

Result<Thread> start_thread(std::size_t stack_bytes, void (*entry)(void*), void* arg) {
  constexpr std::size_t kMinStack = 64 * 1024;
  if (stack_bytes < kMinStack) stack_bytes = kMinStack;
  if (stack_bytes > 0xffffffffu) return Error{"failed to spawn thread: stack size too large"};
  auto* start = new Start{entry, arg};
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
  t.native_ = std::make_unique<Thread::Native>(Thread::Native{reinterpret_cast<HANDLE>(h)});
  return t;
}

bool is_main_thread() { return ::GetCurrentThreadId() == g_main_thread_id; }

}  // namespace kestrum::platform
