// Panics: the hook chain, the thread helper, the owner-aware mutex and the terminate handler.
#include "core/panic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <stdexcept>
#include <thread>

namespace kestrum::core {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Records what the hooks saw; the hook in place before the test is back afterwards.
class Panics : public ::testing::Test {
 protected:
  struct Seen {
    std::string who;
    PanicInfo info;
    std::optional<std::string> thread;
  };

  void SetUp() override { saved_ = take_panic_hook(); }
  void TearDown() override { set_panic_hook(saved_); }

  // A hook that records itself and then calls the one installed before it.
  void install(const std::string& who) {
    PanicHook previous = take_panic_hook();
    set_panic_hook([this, who, previous](const PanicInfo& info) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({who, info, current_thread_name()});
      }
      previous(info);
    });
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

  std::mutex mu_;
  std::vector<Seen> seen_;
  PanicHook saved_;
};

TEST(PanicInfo, Description) {
  EXPECT_EQ((PanicInfo{"src/core/a.cpp", 12, 7, std::nullopt}).description(), "panicked at src/core/a.cpp:12:7");
  EXPECT_EQ((PanicInfo{"src/core/a.cpp", 12, 7, "x\ny"}).description(), "panicked at src/core/a.cpp:12:7:\nx\ny");
}

TEST_F(Panics, ChainRunsNewestFirstAndEachHookCallsItsPredecessorLast) {
  set_panic_hook([this](const PanicInfo& info) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({"base", info, std::nullopt});
  });
  install("spill");
  install("crash");
  run_panic_hook(PanicInfo{"f.cpp", 1, 2, "m"});
  std::vector<Seen> s = seen();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].who, "crash");
  EXPECT_EQ(s[1].who, "spill");
  EXPECT_EQ(s[2].who, "base");
  EXPECT_EQ(s[2].info.description(), "panicked at f.cpp:1:2:\nm");

  // Taking the hook leaves the default one in place.
  PanicHook taken = take_panic_hook();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(take_panic_hook());
}

TEST_F(Panics, PanicRunsHooksWhereItHappensThenEndsTheThread) {
  install("hook");
  OwnedMutex held;
  bool held_in_hook = false;
  bool after_panic = false;
  set_panic_hook([&, previous = take_panic_hook()](const PanicInfo& info) {
    held_in_hook = held.held_by_this_thread();
    previous(info);
  });
  int line = 0;
  Result<WorkerThread> t = spawn_thread(
      [&] {
        std::lock_guard<OwnedMutex> lock(held);
        line = __LINE__ + 1;
        panic("index out of range");
        after_panic = true;
      },
      ThreadOptions{"capture"});
  ASSERT_TRUE(t) << t.error_text();
  EXPECT_FALSE(t->join());

  EXPECT_TRUE(held_in_hook);  // the hooks ran before the thread let go of anything
  EXPECT_FALSE(after_panic);
  EXPECT_TRUE(held.try_lock());  // unwinding released the lock
  held.unlock();
  std::vector<Seen> s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_THAT(s[0].info.file, ::testing::EndsWith("panic_test.cpp"));
  EXPECT_EQ(s[0].info.line, static_cast<std::uint32_t>(line));
  EXPECT_GT(s[0].info.column, 0u);
  EXPECT_EQ(s[0].info.message, "index out of range");
  EXPECT_EQ(s[0].thread, "capture");
}

TEST_F(Panics, WhatEscapesAThreadIsAPanicOfThatThread) {
  install("hook");
  struct Case {
    std::function<void()> body;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("bad state"); }, "bad state"},
      {[] { throw 42; }, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::uint32_t line = __LINE__ + 1;
    Result<WorkerThread> t = spawn_thread(c.body);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->join());
    std::vector<Seen> s = seen();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back().info.message, c.message);
    EXPECT_EQ(s.back().info.line, line);  // reported where the thread was started
    EXPECT_EQ(s.back().thread, std::nullopt);
  }

  const std::size_t before = seen().size();
  Result<WorkerThread> fine = spawn_thread([] {});
  ASSERT_TRUE(fine);
  EXPECT_TRUE(fine->join());
  EXPECT_EQ(seen().size(), before);
}

TEST_F(Panics, CatchPanicContainsAFailureAndTheThreadGoesOn) {
  install("hook");
  struct Case {
    std::function<void()> body;
    std::optional<std::string> answer;
    std::optional<std::string> hook_message;  // what the chain saw, once
  };
  const Case cases[] = {
      {[] { panic("slot lost"); }, "slot lost", "slot lost"},
      {[] { throw std::runtime_error("bad state"); }, "bad state", "bad state"},
      {[] { throw 42; }, "panicked", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::size_t before = seen().size();
    std::optional<std::string> answer;
    bool after = false;
    Result<WorkerThread> t = spawn_thread([&] {
      answer = catch_panic(c.body);
      after = true;  // the thread goes on
    });
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->join());
    EXPECT_TRUE(after);
    EXPECT_EQ(answer, c.answer);
    std::vector<Seen> s = seen();
    ASSERT_EQ(s.size(), before + 1);
    EXPECT_EQ(s.back().info.message, c.hook_message);
  }
  const std::size_t before = seen().size();
  EXPECT_EQ(catch_panic([] {}), std::nullopt);
  EXPECT_EQ(seen().size(), before);
}

std::size_t current_stack_size() {
#ifdef _WIN32
  // The stack's reserved range.
  ULONG_PTR low = 0, high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
#else
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
#endif
}

[[noreturn]] void report_fresh_stack_sizes() {
  std::size_t worker = 0;
  std::size_t large = 0;
  Result<WorkerThread> w = spawn_thread([&] { worker = current_stack_size(); });
  Result<WorkerThread> l = spawn_thread([&] { large = current_stack_size(); }, ThreadOptions{"", 8388608});
  if (w) w->join();
  if (l) l->join();
  std::fprintf(stderr, "stacks %zu %zu\n", worker, large);
  std::_Exit(0);
}

TEST(Threads, StackIsTheSizeAskedFor) {
  // A process of its own, where no stack of an earlier thread is cached for reuse (the C library
  // may hand a larger cached one to a new thread).
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_fresh_stack_sizes(), ::testing::ExitedWithCode(0), HasSubstr("stacks 2097152 8388608"));
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(Threads, NamesAndDetaching) {
  std::optional<std::string> unnamed = "x";
  std::optional<std::string> named;
  Result<WorkerThread> a = spawn_thread([&] { unnamed = current_thread_name(); });
  Result<WorkerThread> b = spawn_thread([&] { named = current_thread_name(); }, ThreadOptions{"context", 8388608});
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->join());
  EXPECT_TRUE(b->join());
  EXPECT_EQ(unnamed, std::nullopt);
  EXPECT_EQ(named, "context");
  EXPECT_EQ(current_thread_name(), "main");

  // A detached thread runs on its own.
  std::atomic<bool> ran{false};
  Result<WorkerThread> c = spawn_thread([&] { ran = true; });
  ASSERT_TRUE(c);
  c->detach();
  EXPECT_FALSE(c->joinable());
  while (!ran) std::this_thread::yield();
}

TEST_F(Panics, OwnedMutexKnowsItsHolder) {
  OwnedMutex m;
  m.lock();
  EXPECT_TRUE(m.held_by_this_thread());
  EXPECT_FALSE(m.try_lock());  // the holder's own try fails instead of being undefined
  bool other_try = true;
  std::thread([&] { other_try = m.try_lock(); }).join();
  EXPECT_FALSE(other_try);
  m.unlock();
  EXPECT_FALSE(m.held_by_this_thread());
  std::thread([&] {
    other_try = m.try_lock();
    if (other_try) m.unlock();
  }).join();
  EXPECT_TRUE(other_try);

  // Locking twice from one thread is a panic, not a deadlock.
  install("hook");
  Result<WorkerThread> t = spawn_thread([&] {
    std::lock_guard<OwnedMutex> first(m);
    std::lock_guard<OwnedMutex> second(m);
  });
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->join());
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].info.message, "a thread locked a mutex it already holds");
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

// Writes "hook <n>" for the n-th hook call of the process.
void counting_hook(const PanicInfo& info) {
  static std::atomic<int> calls{0};
  std::string line = "hook " + std::to_string(++calls) + ": " + info.message.value_or("<none>") + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

TEST(TerminateHandler, RunsTheChainOnceAndExitsWith101) {
  // A panic on a thread that nothing catches: its hooks ran where it was raised, not again.
  EXPECT_EXIT(
      {
        install_terminate_handler();
        set_panic_hook(counting_hook);
        [&]() noexcept { panic("main thread gives up"); }();
      },
      ::testing::ExitedWithCode(101), AllOf(HasSubstr("hook 1: main thread gives up"), Not(HasSubstr("hook 2"))));

  // An exception escaping a thread started without the helper.
  EXPECT_EXIT(
      {
        install_terminate_handler();
        set_panic_hook(counting_hook);
        std::thread([] { throw std::logic_error("escaped"); }).join();
      },
      ::testing::ExitedWithCode(101), AllOf(HasSubstr("hook 1: escaped"), Not(HasSubstr("hook 2"))));

  // A plain std::terminate.
  EXPECT_EXIT(
      {
        install_terminate_handler();
        set_panic_hook(counting_hook);
        std::terminate();
      },
      ::testing::ExitedWithCode(101), HasSubstr("hook 1: terminate called without an active exception"));
}

}  // namespace
}  // namespace kestrum::core
