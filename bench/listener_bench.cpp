// The loopback API under load, over real loopback HTTP in one run:
//   BM_BareMhd            a bare libmicrohttpd daemon answering a fixed text from its own thread;
//   BM_KeyedState         keyed GET /state on the agent's listener (its reused handler threads),
//                         1, 4 and 8 keep-alive clients (the budget: 4 clients, at least 5,000
//                         requests/s with the 99th percentile under 5 ms);
//   BM_Flood              64 clients at once: the 503 rule holds (at most 8 handlers run at a time)
//                         and the admitted share is still answered quickly.
// Each reports requests per second and the 50th/99th-percentile latency in microseconds; the
// machine's load average is printed in the context above the table, read it with the figures.
#include <benchmark/benchmark.h>
#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/hook_listener.h"
#include "core/panic.h"
#include "capture_desktop/raw_http.h"
#include "capture_desktop/test_listener.h"

namespace kestrum {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunFor = std::chrono::seconds(2);
const std::string kKey = "klk_0123456789abcdef0123456789abcdef0123456789abcdef";

// Keep-alive clients sending the same request back to back for kRunFor.
struct LoadResult {
  std::vector<double> latencies_us;  // of answered requests
  std::uint64_t ok = 0, busy = 0, failed = 0;
  double seconds = 0;
};

LoadResult run_load(std::uint16_t port, int clients, const std::string& request) {
  std::vector<LoadResult> per(clients);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + kRunFor;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      LoadResult& r = per[i];
      auto conn = std::make_unique<test::RawConnection>(port);
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        if (!conn->connected() || !conn->send(request)) {
          ++r.failed;
          conn = std::make_unique<test::RawConnection>(port);
          continue;
        }
        test::RawReply reply = conn->read_reply(std::chrono::seconds(5));
        const auto t1 = Clock::now();
        if (reply.status == 200) {
          ++r.ok;
          r.latencies_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        } else if (reply.status == 503) {
          ++r.busy;
        } else {
          ++r.failed;
        }
        const std::string* connection = reply.header("Connection");
        if (reply.status == 0 || (connection != nullptr && *connection == "close")) {
          conn = std::make_unique<test::RawConnection>(port);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  LoadResult all;
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (LoadResult& r : per) {
    all.ok += r.ok;
    all.busy += r.busy;
    all.failed += r.failed;
    all.latencies_us.insert(all.latencies_us.end(), r.latencies_us.begin(), r.latencies_us.end());
  }
  return all;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void report(benchmark::State& state, LoadResult& r) {
  state.counters["req_per_s"] = static_cast<double>(r.ok) / r.seconds;
  state.counters["p50_us"] = percentile(r.latencies_us, 0.50);
  state.counters["p99_us"] = percentile(r.latencies_us, 0.99);
  state.counters["busy_503"] = static_cast<double>(r.busy);
  state.counters["failed"] = static_cast<double>(r.failed);
}

std::string keyed_state_request() {
  return "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nx-kestrum-key: " + kKey + "\r\n\r\n";
}

// ---- a bare libmicrohttpd answer -----------------------------------------------------------------

MHD_Result bare_answer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                       size_t*, void** con_cls) {
  if (*con_cls == nullptr) {  // the head: wait for the (empty) body
    *con_cls = connection;
    return MHD_YES;
  }
  static const char kBody[] = R"({"state":"active","until":null})";
  MHD_Response* response = MHD_create_response_from_buffer(sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(response, "Content-Type", "application/json");
  MHD_Result r = MHD_queue_response(connection, 200, response);
  MHD_destroy_response(response);
  return r;
}

void BM_BareMhd(benchmark::State& state) {
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, 0, nullptr, nullptr, &bare_answer, nullptr,
                                        MHD_OPTION_END);
  if (daemon == nullptr) {
    state.SkipWithError("no daemon");
    return;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  const std::uint16_t port = info->port;
  for (auto _ : state) {
    LoadResult r = run_load(port, static_cast<int>(state.range(0)), keyed_state_request());
    report(state, r);
  }
  MHD_stop_daemon(daemon);
}

// ---- the agent's listener ------------------------------------------------------------------------

// Answers the state like the agent (configuration copy under its lock) and tracks how many
// handlers run at once.
class CountingControl final : public capture::HookControl {
 public:
  nlohmann::json hook_status() override {
    const int now = ++running;
    int seen = max_running.load();
    while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
    }
    core::Config copy = core::config_copy(config);
    nlohmann::json answer{{"state", copy.tracking ? "active" : "off"}, {"until", nullptr}};
    --running;
    return answer;
  }
  nlohmann::json hook_pause(std::optional<std::uint32_t>) override { return {}; }
  nlohmann::json hook_resume() override { return {}; }
  nlohmann::json hook_settings() override { return capture::settings_object(core::config_copy(config)); }
  nlohmann::json hook_set_settings(std::optional<bool>, std::optional<bool>, std::optional<bool>) override { return {}; }
  bool hook_link(std::string_view, std::string_view) override { return false; }

  core::ConfigHandle config = core::make_config_handle([] {
    core::Config c;
    c.tracking = true;
    return c;
  }());
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
};

struct BenchListener {
  std::shared_ptr<CountingControl> control = std::make_shared<CountingControl>();
  test::TestListener served{{kKey, control}};
  std::unique_ptr<capture::HookListener>& listener = served.listener;
};

void BM_KeyedState(benchmark::State& state) {
  BenchListener l;
  for (auto _ : state) {
    LoadResult r = run_load(l.listener->port(), static_cast<int>(state.range(0)), keyed_state_request());
    report(state, r);
  }
  state.counters["max_handlers"] = l.control->max_running.load();
}

void BM_Flood(benchmark::State& state) {
  BenchListener l;
  std::atomic<bool> done{false};
  std::size_t max_registered = 0;
  std::thread sampler([&] {
    while (!done.load()) {
      max_registered = std::max(max_registered, l.listener->registry()->size());
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (auto _ : state) {
    LoadResult r = run_load(l.listener->port(), static_cast<int>(state.range(0)), keyed_state_request());
    report(state, r);
  }
  done.store(true);
  sampler.join();
  // At most 8 handlers registered at a time, whatever the flood.
  state.counters["max_handlers"] = static_cast<double>(max_registered);
  if (max_registered > capture::HOOK_MAX_ACTIVE_HANDLERS) state.SkipWithError("503 rule broken");
}

BENCHMARK(BM_BareMhd)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedState)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flood)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrum

BENCHMARK_MAIN();
