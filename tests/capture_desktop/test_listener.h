// A loopback API listener for tests, benchmarks and the fuzz target: bound on a free port with the
// given key and control, both channels and stamps at hand, serving on a thread of its own until
// destroyed.
#pragma once

#include <stdexcept>

#include "capture/hook_listener.h"
#include "core/panic.h"

namespace kestrum::test {

struct TestListener {
  struct Options {
    std::string key;
    std::shared_ptr<capture::HookControl> control;
    const platform::Clock* clock = &platform::system_clock();
    std::chrono::seconds idle_timeout{15};
    unsigned max_connections = capture::HOOK_MAX_CONNECTIONS;
    std::chrono::milliseconds arrival_timeout = std::chrono::seconds(capture::HOOK_REQUEST_ARRIVAL_SECS);
  };

  explicit TestListener(Options options) {
    auto [tab_tx, tab_rx] = core::make_channel<capture::BrowserTab>();
    auto [web_tx, web_rx] = core::make_channel<probes::AiSample>();
    tabs = std::move(tab_rx);
    observations = std::move(web_rx);
    capture::HookListenerContext ctx;
    ctx.tab_tx = std::move(tab_tx);
    ctx.web_observation_tx = std::move(web_tx);
    ctx.listener_key = std::move(options.key);
    ctx.control = std::move(options.control);
    ctx.extension_seen_at = seen;
    ctx.extension_keyless_at = keyless;
    ctx.clock = options.clock;
    ctx.port = 0;
    ctx.idle_timeout = options.idle_timeout;
    ctx.max_connections = options.max_connections;
    ctx.arrival_timeout = options.arrival_timeout;
    Result<std::unique_ptr<capture::HookListener>> bound = capture::HookListener::bind(std::move(ctx));
    if (!bound) throw std::runtime_error(bound.error_text());
    listener = std::move(bound.value());
    Result<core::WorkerThread> started = core::spawn_thread([l = listener.get()] { l->serve(); }, core::ThreadOptions{"test-listener"});
    if (!started) throw std::runtime_error(started.error_text());
    serving = std::move(started.value());
  }
  ~TestListener() {
    listener->stop();
    serving.join();
  }
  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  std::uint16_t port() const { return listener->port(); }

  capture::StampHandle seen = std::make_shared<std::atomic<std::int64_t>>(0);
  capture::StampHandle keyless = std::make_shared<std::atomic<std::int64_t>>(0);
  core::Receiver<capture::BrowserTab> tabs;
  core::Receiver<probes::AiSample> observations;
  std::unique_ptr<capture::HookListener> listener;
  core::WorkerThread serving;
};

}  // namespace kestrum::test
