// kestrum_agent_headless_fixed_server: the headless program as the end-to-end test starts it. Its
// default server URL is the fake server's fixed port (linked in), and its default clock is the
// system's with one difference: when the file named by KESTRUM_TEST_SKIP_WAIT_FILE appears, the
// wait in progress (or the next one) ends at once and the clock moves on to that wait's deadline.
// So a test lets the run loop's 30 s between ticks pass when it has done its part of the tick,
// and every reading of the clock afterwards (wall and monotonic alike) is what it would have been
// after the whole wait.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/utf8.h"
#include "headless/console.h"
#include "headless/main.h"
#include "platform/clock.h"
#include "platform/environment.h"

namespace kestrum::test {
namespace {

class SkippableClock final : public platform::Clock {
 public:
  explicit SkippableClock(std::optional<std::filesystem::path> skip_file) : skip_file_(std::move(skip_file)) {}

  platform::WallTime wall_now() const override {
    const platform::WallTime real = platform::system_clock().wall_now();
    const std::int64_t ns = real.sec * 1000000000LL + real.nsec + offset_ns_.load();
    return platform::WallTime{ns / 1000000000LL, static_cast<std::uint32_t>(ns % 1000000000LL)};
  }

  platform::MonotonicInstant monotonic_now() const override {
    return platform::system_clock().monotonic_now() + std::chrono::nanoseconds(offset_ns_.load());
  }

  void wait_until(platform::MonotonicInstant deadline, platform::StopRequest* stop) const override {
    using namespace std::chrono_literals;
    for (;;) {
      const platform::MonotonicInstant now = monotonic_now();
      if (now >= deadline || (stop != nullptr && stop->requested())) return;
      if (take_skip()) {
        offset_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        return;
      }
      // The real deadline, or a look at the skip file in a moment.
      const platform::MonotonicInstant real_deadline = deadline - std::chrono::nanoseconds(offset_ns_.load());
      platform::system_clock().wait_until(std::min(real_deadline, platform::system_clock().monotonic_now() + 20ms),
                                          stop);
    }
  }

 private:
  bool take_skip() const {
    if (!skip_file_) return false;
    std::error_code ec;
    return std::filesystem::remove(*skip_file_, ec);
  }

  std::optional<std::filesystem::path> skip_file_;
  mutable std::atomic<std::int64_t> offset_ns_{0};
};

}  // namespace
}  // namespace kestrum::test

int main(int argc, char** argv) {
  using namespace kestrum;
  std::optional<std::filesystem::path> skip_file;
  if (const std::optional<std::string> name = platform::process_variable("KESTRUM_TEST_SKIP_WAIT_FILE")) {
    skip_file = core::path_from_utf8(*name);
  }
  // Process-wide: the program's threads read it until the process ends.
  auto* clock = new test::SkippableClock(std::move(skip_file));
  new platform::ScopedDefaultClock(*clock);
  headless::exit_process(headless::headless_main(argc, argv));
}
