// The scan loop: when availability is asked, which probes are scanned, and what comes back.
#include "probes/scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/panic.h"
#include "probes/probe_io.h"

namespace kestrum::probes {
namespace {

class FakeProbe final : public Probe {
 public:
  explicit FakeProbe(std::string_view name, bool available = true, int samples = 1)
      : name_(name), available_(available), samples_(samples) {}

  std::string_view name() const override { return name_; }
  bool is_available() const override {
    ++availability_asks;
    if (throw_in_available) throw std::runtime_error("broken");
    return available_;
  }
  std::vector<AiSample> scan() override {
    ++scans;
    saw_expired_limit = probe_scan_expired();
    if (throw_in_scan) throw std::runtime_error("broken");
    if (panic_in_scan) core::panic("probe state broken");
    std::vector<AiSample> out;
    for (int i = 0; i < samples_; ++i) {
      AiSample s;
      s.tool = std::string(name_);
      s.external_id = std::to_string(i);
      out.push_back(s);
    }
    return out;
  }

  void set_available(bool v) { available_ = v; }

  mutable int availability_asks = 0;
  int scans = 0;
  bool throw_in_scan = false;
  bool throw_in_available = false;
  bool panic_in_scan = false;
  bool saw_expired_limit = false;

 private:
  std::string_view name_;
  bool available_;
  int samples_;
};

struct Fixture {
  ProbeList list;
  std::vector<FakeProbe*> probes;
  FakeProbe& add(std::string_view name, bool available = true, int samples = 1) {
    auto p = std::make_unique<FakeProbe>(name, available, samples);
    probes.push_back(p.get());
    list.push_back(std::move(p));
    return *probes.back();
  }
};

TEST(ScanProbes, AvailabilityAskedAtFirstAndEveryThirtiethScan) {
  Fixture f;
  FakeProbe& a = f.add("a");
  FakeProbe& b = f.add("b", false);
  ProbeAvailability avail;

  std::vector<int> asked_at;
  for (int scan = 1; scan <= 61; ++scan) {
    const int before = a.availability_asks;
    (void)scan_probes(f.list, avail);
    if (a.availability_asks != before) asked_at.push_back(scan);
    EXPECT_EQ(a.availability_asks, b.availability_asks);
  }
  EXPECT_EQ(asked_at, (std::vector<int>{1, 30, 60}));
  EXPECT_EQ(avail.scans, 61u);
  EXPECT_EQ(a.scans, 61);
  EXPECT_EQ(b.scans, 0);  // an unavailable probe is not asked anything else
}

TEST(ScanProbes, VerdictsHoldBetweenRefreshes) {
  Fixture f;
  FakeProbe& a = f.add("a", false);
  FakeProbe& b = f.add("b", true, 2);
  f.add("c", true, 0);
  ProbeAvailability avail;

  ScanResult first = scan_probes(f.list, avail);
  EXPECT_EQ(first.names, (std::vector<std::string_view>{"b", "c"}));  // listed even without samples
  ASSERT_EQ(first.samples.size(), 2u);
  EXPECT_EQ(first.samples[0].tool, "b");

  // Becoming available right after a refresh counts only from the next refresh; going away does
  // not stop scans until then either.
  a.set_available(true);
  b.set_available(false);
  for (int scan = 2; scan < 30; ++scan) {
    ScanResult r = scan_probes(f.list, avail);
    EXPECT_EQ(r.names, (std::vector<std::string_view>{"b", "c"}));
  }
  ScanResult refreshed = scan_probes(f.list, avail);
  EXPECT_EQ(refreshed.names, (std::vector<std::string_view>{"a", "c"}));
}

TEST(ScanProbes, RecordAdaptsToTheListLength) {
  Fixture f;
  f.add("a");
  f.add("b");
  ProbeAvailability longer{{true, true, true, true}, 5};
  ScanResult r = scan_probes(f.list, longer);
  EXPECT_EQ(longer.available, (std::vector<bool>{true, true}));
  EXPECT_EQ(r.names.size(), 2u);

  ProbeAvailability shorter{{true}, 5};
  r = scan_probes(f.list, shorter);
  EXPECT_EQ(shorter.available, (std::vector<bool>{true, false}));
  EXPECT_EQ(r.names, (std::vector<std::string_view>{"a"}));

  ProbeList empty;
  ProbeAvailability fresh;
  r = scan_probes(empty, fresh);
  EXPECT_TRUE(r.names.empty() && r.samples.empty());
  EXPECT_EQ(fresh.scans, 1u);

  ProbeAvailability saturated{{}, std::numeric_limits<std::uint64_t>::max()};
  (void)scan_probes(f.list, saturated);
  EXPECT_EQ(saturated.scans, std::numeric_limits<std::uint64_t>::max());
}

TEST(ScanProbes, AFaultyProbeCostsOnlyItsOwnSamples) {
  Fixture f;
  FakeProbe& a = f.add("a");
  FakeProbe& broken = f.add("broken");
  FakeProbe& flaky = f.add("flaky");
  f.add("c");
  broken.throw_in_scan = true;
  flaky.throw_in_available = true;
  ProbeAvailability avail;
  ScanResult r = scan_probes(f.list, avail);
  EXPECT_EQ(r.names, (std::vector<std::string_view>{"a", "broken", "c"}));
  ASSERT_EQ(r.samples.size(), 2u);
  EXPECT_EQ(r.samples[1].tool, "c");
  EXPECT_EQ(a.scans, 1);
  EXPECT_EQ(flaky.scans, 0);
}

TEST(ScanProbes, APanicInAProbeEndsTheScanningThread) {
  Fixture f;
  f.add("before");
  FakeProbe& broken = f.add("panicking");
  FakeProbe& after = f.add("after");
  broken.panic_in_scan = true;
  const core::PanicHook saved = core::take_panic_hook();
  std::vector<std::string> messages;
  core::set_panic_hook([&messages](const core::PanicInfo& info) { messages.push_back(info.message.value_or("")); });
  bool returned = false;
  Result<core::WorkerThread> t = core::spawn_thread([&] {
    ProbeAvailability avail;
    (void)scan_probes(f.list, avail);
    returned = true;
  });
  ASSERT_TRUE(t);
  const bool ended_normally = t->join();
  core::set_panic_hook(saved);
  EXPECT_FALSE(ended_normally);  // the panic reached the thread helper
  EXPECT_FALSE(returned);
  EXPECT_EQ(after.scans, 0);
  EXPECT_EQ(messages, std::vector<std::string>{"probe state broken"});
}

TEST(ScanProbes, EachProbeRunsUnderTheScanTimeLimit) {
  Fixture f;
  FakeProbe& p = f.add("p");
  ProbeAvailability avail;
  EXPECT_FALSE(probe_scan_expired());  // no limit outside a scan
  (void)scan_probes(f.list, avail);
  EXPECT_FALSE(p.saw_expired_limit);
  {
    // A limit inside another never reaches past the outer one.
    const ScanTimeLimit outer(std::chrono::nanoseconds(0));
    (void)scan_probes(f.list, avail);
    EXPECT_TRUE(p.saw_expired_limit);
  }
  EXPECT_FALSE(probe_scan_expired());
}

TEST(SampleState, DisplayNames) {
  EXPECT_EQ(sample_state_name(SampleState::Working), "Working");
  EXPECT_EQ(sample_state_name(SampleState::WaitingUser), "WaitingUser");
  EXPECT_EQ(sample_state_name(SampleState::Running), "Running");
}

}  // namespace
}  // namespace kestrum::probes
