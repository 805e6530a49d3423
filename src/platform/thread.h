// Operating-system threads with a chosen stack size. The portable thread helper with panic
// handling (core/panic.h) is built on this; nothing else starts threads through it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/result.h"

namespace kestrum::platform {

// A started thread: joined or detached once. A handle dropped while still joinable detaches.
class Thread {
 public:
  Thread();
  ~Thread();
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool joinable() const;
  // Waits until the thread has ended.
  void join();
  // Lets the thread run on its own; nothing can wait for it afterwards.
  void detach();

 private:
  friend Result<Thread> start_thread(std::size_t, void (*)(void*), void*);
  std::optional<std::uintptr_t> handle_;  // the system's handle of the thread while joinable
};

// Runs entry(arg) on a new thread whose stack holds `stack_bytes`. `entry` must not throw. When
// the thread cannot be created, nothing ran and the caller still owns `arg`.
Result<Thread> start_thread(std::size_t stack_bytes, void (*entry)(void*), void* arg);

// True on the process's initial thread.
bool is_main_thread();

}  // namespace kestrum::platform
