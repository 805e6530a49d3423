#include "core/panic.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kestrum::core {
namespace {

// Thrown by `panic` after the hooks ran, to unwind the panicking thread up to the thread helper.
// Deliberately not a std::exception, so that handlers for ordinary errors let it through.
struct PanicUnwind {
  std::optional<std::string> message;
};

// Hook state is process-wide and never destroyed: a detached thread may panic while the process
// is on its way out.
std::mutex& hook_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<const PanicHook>& installed_hook() {
  static auto* hook = new std::shared_ptr<const PanicHook>;
  return *hook;
}

thread_local int t_hook_depth = 0;           // hooks running on this thread
thread_local bool t_in_terminate = false;
thread_local const std::string* t_thread_name = nullptr;

void write_stderr(std::string_view text) { (void)std::fwrite(text.data(), 1, text.size(), stderr); }

PanicInfo info_at(const SourceLocation& where, std::optional<std::string> message) {
  PanicInfo info;
  info.file = where.file_name();
  info.line = static_cast<std::uint32_t>(where.line());
  info.column = static_cast<std::uint32_t>(where.column());
  info.message = std::move(message);
  return info;
}

// The message of the exception being handled: its text when it is a std::exception.
std::optional<std::string> current_exception_message(bool& was_panic) {
  was_panic = false;
  std::exception_ptr ep = std::current_exception();
  if (!ep) return "terminate called without an active exception";
  try {
    std::rethrow_exception(ep);
  } catch (const PanicUnwind&) {
    was_panic = true;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
  }
  return std::nullopt;
}

[[noreturn]] void on_terminate() {
  if (t_in_terminate || t_hook_depth > 0) std::_Exit(101);
  t_in_terminate = true;
  bool was_panic = false;
  std::optional<std::string> message = current_exception_message(was_panic);
  if (was_panic) std::_Exit(101);  // its hooks ran where it was raised
  static std::atomic<bool> chain_ran{false};
  if (chain_ran.exchange(true)) {
    // Another thread is running the chain and ends the process when it is done.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  run_panic_hook(info_at(SourceLocation::current(), std::move(message)));
  (void)std::fflush(nullptr);
  std::_Exit(101);
}

}  // namespace

std::string PanicInfo::description() const {
  std::string s = "panicked at " + file + ":" + std::to_string(line) + ":" + std::to_string(column);
  if (message) {
    s += ":\n";
    s += *message;
  }
  return s;
}

void default_panic_hook(const PanicInfo& info) {
  std::optional<std::string> name = current_thread_name();
  write_stderr("thread '" + name.value_or("<unnamed>") + "' " + info.description() + "\n");
}

PanicHook take_panic_hook() {
  std::shared_ptr<const PanicHook> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex());
    hook.swap(installed_hook());
  }
  if (!hook) return PanicHook(default_panic_hook);
  return *hook;
}

void set_panic_hook(PanicHook hook) {
  auto next = std::make_shared<const PanicHook>(hook ? std::move(hook) : PanicHook(default_panic_hook));
  std::lock_guard<std::mutex> lock(hook_mutex());
  installed_hook().swap(next);
  // The replaced hook is released with `next`, after the lock.
}

void run_panic_hook(const PanicInfo& info) {
  if (t_hook_depth > 0) {
    write_stderr("thread panicked while processing a panic; aborting\n");
    std::abort();
  }
  std::shared_ptr<const PanicHook> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex());
    hook = installed_hook();
  }
  ++t_hook_depth;
  try {
    if (hook) (*hook)(info);
    else default_panic_hook(info);
  } catch (...) {
    // A hook's own failure must not replace the panic being reported.
  }
  --t_hook_depth;
}

void panic(std::string_view message, SourceLocation where) {
  run_panic_hook(info_at(where, std::string(message)));
  throw PanicUnwind{std::string(message)};
}

std::optional<std::string> catch_panic(const std::function<void()>& body, SourceLocation where) {
  try {
    body();
    return std::nullopt;
  } catch (const PanicUnwind& p) {
    return p.message.value_or("panicked");
  } catch (const std::exception& e) {
    run_panic_hook(info_at(where, std::string(e.what())));
    return std::string(e.what());
  } catch (...) {
    run_panic_hook(info_at(where, std::nullopt));
    return std::string("panicked");
  }
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

// ---- threads ---------------------------------------------------------------------------------

bool WorkerThread::join() {
  thread_.join();
  return !(panicked_ && panicked_->load());
}

std::optional<std::string> current_thread_name() {
  if (t_thread_name != nullptr) return *t_thread_name;
  if (platform::is_main_thread()) return std::string("main");
  return std::nullopt;
}

namespace {

struct Launch {
  std::unique_ptr<ThreadStarter::Body> body;
  std::string name;
  std::shared_ptr<std::atomic<bool>> panicked;
  SourceLocation where;
};

void thread_entry(void* arg) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
  if (!launch->name.empty()) t_thread_name = &launch->name;
  try {
    launch->body->run();
  } catch (const PanicUnwind&) {
    launch->panicked->store(true);
  } catch (const std::exception& e) {
    launch->panicked->store(true);
    run_panic_hook(info_at(launch->where, std::string(e.what())));
  } catch (...) {
    launch->panicked->store(true);
    run_panic_hook(info_at(launch->where, std::nullopt));
  }
  launch->body.reset();
  t_thread_name = nullptr;
}

}  // namespace

Result<WorkerThread> ThreadStarter::start(std::unique_ptr<Body> body, ThreadOptions options,
                                          SourceLocation where) {
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  auto* launch = new Launch{std::move(body), std::move(options.name), panicked, where};
  Result<platform::Thread> started = platform::start_thread(options.stack_bytes, thread_entry, launch);
  if (!started) {
    delete launch;
    return Error{started.error_text()};
  }
  WorkerThread t;
  t.thread_ = std::move(*started);
  t.panicked_ = std::move(panicked);
  return t;
}

// ---- locks -----------------------------------------------------------------------------------

void OwnedMutex::lock(SourceLocation where) {
  if (held_by_this_thread()) panic("a thread locked a mutex it already holds", where);
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool OwnedMutex::try_lock() {
  if (held_by_this_thread()) return false;
  if (!mutex_.try_lock()) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void OwnedMutex::unlock() {
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace kestrum::core
