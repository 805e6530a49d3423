#include "platform/thread.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <system_error>

namespace kestrum::platform {

struct Thread::Native {
  pthread_t handle;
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
  (void)::pthread_join(native_->handle, nullptr);
  native_.reset();
}

void Thread::detach() {
  if (!native_) return;
  (void)::pthread_detach(native_->handle);
  native_.reset();
}

namespace {

struct Start {
  void (*entry)(void*);
  void* arg;
};

void* trampoline(void* p) {
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  start.entry(start.arg);
  return nullptr;
}

Error thread_error(int err) { return Error{"failed to spawn thread: " + std::generic_category().message(err)}; }

}  // namespace

Result<Thread> start_thread(std::size_t stack_bytes, void (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  if (int err = ::pthread_attr_init(&attr); err != 0) return thread_error(err);
  const auto min_stack = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  if (stack_bytes < min_stack) stack_bytes = min_stack;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (page > 0) stack_bytes = (stack_bytes + page - 1) / page * page;
  if (int err = ::pthread_attr_setstacksize(&attr, stack_bytes); err != 0) {
    ::pthread_attr_destroy(&attr);
    return thread_error(err);
  }
  auto* start = new Start{entry, arg};
  auto native = std::make_unique<Thread::Native>();
  int err = ::pthread_create(&native->handle, &attr, trampoline, start);
  ::pthread_attr_destroy(&attr);
  if (err != 0) {
    delete start;
    return thread_error(err);
  }
  Thread t;
  t.native_ = std::move(native);
  return t;
}

bool is_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace kestrum::platform
