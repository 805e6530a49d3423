#include "platform/thread.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/native.h"

namespace kestrum::platform {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

std::uintptr_t to_handle(pthread_t t) {
  std::uintptr_t h = 0;
  std::memcpy(&h, &t, sizeof t);
  return h;
}

pthread_t from_handle(std::uintptr_t h) {
  pthread_t t{};
  std::memcpy(&t, &h, sizeof t);
  return t;
}

void* trampoline(void* start) {
  os::run_thread_start(start);
  return nullptr;
}

Error thread_error(int err) { return Error{"failed to spawn thread: " + std::generic_category().message(err)}; }

}  // namespace

void os::join_thread(std::uintptr_t handle) { (void)::pthread_join(from_handle(handle), nullptr); }
void os::detach_thread(std::uintptr_t handle) { (void)::pthread_detach(from_handle(handle)); }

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
  auto* start = new os::ThreadStart{entry, arg};
  pthread_t handle{};
  int err = ::pthread_create(&handle, &attr, trampoline, start);
  ::pthread_attr_destroy(&attr);
  if (err != 0) {
    delete start;
    return thread_error(err);
  }
  Thread t;
  t.handle_ = to_handle(handle);
  return t;
}

bool is_main_thread() { return ::gettid() == ::getpid(); }

}  // namespace kestrum::platform
