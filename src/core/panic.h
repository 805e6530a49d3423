// Panics, the panic hook chain, the thread helper and the owner-aware mutex.
//
// A panic is a failure the program cannot go on from on the thread where it happens. `panic`
// runs the installed hook at the call site, while the thread still holds whatever it held, and
// then ends the thread by unwinding to the thread helper (`spawn_thread`), which lets the thread
// end quietly. Hooks form a chain: each hook is built with the hook that was installed before it
// and calls that one last, so the most recently installed hook runs first.
//
// Every thread of the program is started through `spawn_thread`: it runs the body on a stack of
// its own size and treats anything that escapes the body as a panic of that thread. A panic that
// reaches the end of the main thread, and any other std::terminate, goes through the terminate
// handler (`install_terminate_handler`): it runs the chain once and ends the process with 101.
//
// Code that catches everything (`catch (...)`) must rethrow what it cannot handle, so that a
// panic still ends its thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "platform/thread.h"

namespace kestrum::core {

// The call site of a panic: std::source_location, or where the standard library cannot offer it
// (libstdc++ under clang 14, used by the fuzz build) the same three compiler built-ins.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    SourceLocation loc;
    loc.file_ = file;
    loc.line_ = line;
    loc.column_ = column;
    return loc;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return column_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};
#endif

// What a hook learns about a panic: where it happened and its message, when it carries one.
struct PanicInfo {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> message;

  // "panicked at <file>:<line>:<column>", then ":\n<message>" when there is a message.
  std::string description() const;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The default hook: writes "thread '<name>' <description>" to standard error.
void default_panic_hook(const PanicInfo& info);

// The hook installed now (the default hook when none was installed). Take it before installing
// a new one, and let the new one call it last.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// Runs the installed hook for a panic on the calling thread. Hooks run one panic at a time per
// thread; a panic raised inside a hook aborts the process.
void run_panic_hook(const PanicInfo& info);

// Runs the hook chain here, then ends the calling thread.
[[noreturn]] void panic(std::string_view message,
                        SourceLocation where = SourceLocation::current());

// Runs `body` on the calling thread and contains a panic of it, so that the thread goes on (a
// pool's worker that outlives each task). The hook chain has run where the panic was raised; for
// anything else that escapes `body` it runs here, at `where`, with the exception's text, as the
// thread helper would. Answers nothing when `body` returned, else the panic's message ("panicked"
// when it carries none).
std::optional<std::string> catch_panic(const std::function<void()>& body,
                                       SourceLocation where = SourceLocation::current());

// Makes std::terminate run the hook chain once (unless the terminating panic ran it already) and
// end the process with exit code 101.
void install_terminate_handler();

// ---- threads ---------------------------------------------------------------------------------

inline constexpr std::size_t WORKER_THREAD_STACK_BYTES = 2097152;

struct ThreadOptions {
  std::string name;  // empty: an unnamed thread
  std::size_t stack_bytes = WORKER_THREAD_STACK_BYTES;
};

// A thread started by `spawn_thread`. Dropping a joinable handle detaches the thread.
class WorkerThread {
 public:
  WorkerThread() = default;
  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread; true when its body returned, false when the thread ended by a panic.
  bool join();
  void detach() { thread_.detach(); }

 private:
  friend class ThreadStarter;
  platform::Thread thread_;
  std::shared_ptr<std::atomic<bool>> panicked_;
};

// The name given to the calling thread by `spawn_thread`; "main" on the process's initial
// thread; nothing on an unnamed thread.
std::optional<std::string> current_thread_name();

class ThreadStarter {
 public:
  struct Body {
    virtual ~Body() = default;
    virtual void run() = 0;
  };
  static Result<WorkerThread> start(std::unique_ptr<Body> body, ThreadOptions options,
                                    SourceLocation where);
};

// Starts `body` (any callable taking nothing, moved into the thread) on a new thread. Anything
// that escapes the body is a panic of that thread, reported at `where` with the exception's text
// as the message. Fails only when the system refuses to create the thread.
template <class F>
Result<WorkerThread> spawn_thread(F&& body, ThreadOptions options = {},
                                  SourceLocation where = SourceLocation::current()) {
  struct Holder final : ThreadStarter::Body {
    explicit Holder(F&& f) : fn(std::forward<F>(f)) {}
    void run() override { fn(); }
    std::decay_t<F> fn;
  };
  return ThreadStarter::start(std::make_unique<Holder>(std::forward<F>(body)), std::move(options),
                              where);
}

// ---- locks -----------------------------------------------------------------------------------

// A mutex that knows which thread holds it. A panic hook tries the agent's locks without waiting;
// on a plain std::mutex that try is undefined when the trying thread is the holder. Here it
// simply fails. Locking it twice from one thread is a panic instead of a deadlock.
class OwnedMutex {
 public:
  void lock(SourceLocation where = SourceLocation::current());
  // False when any thread holds the mutex, the calling one included.
  bool try_lock();
  void unlock();
  bool held_by_this_thread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

}  // namespace kestrum::core
