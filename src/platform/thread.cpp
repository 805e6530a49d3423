// The portable half of threads: a handle joined or detached once; the OS files start threads and
// wait for them.
#include "platform/thread.h"

#include <utility>

#include "platform/native.h"

namespace kestrum::platform {

Thread::Thread() = default;
Thread::~Thread() { detach(); }
Thread::Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    detach();
    handle_ = std::exchange(other.handle_, std::nullopt);
  }
  return *this;
}

bool Thread::joinable() const { return handle_.has_value(); }

void Thread::join() {
  if (!handle_) return;
  os::join_thread(*std::exchange(handle_, std::nullopt));
}

void Thread::detach() {
  if (!handle_) return;
  os::detach_thread(*std::exchange(handle_, std::nullopt));
}

}  // namespace kestrum::platform
