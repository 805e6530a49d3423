// Update scheduling tick by tick with a fake clock and environment and an injected worker starter,
// and the update worker itself on its own thread against a fake downloads server.
#include "headless/update_schedule.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "headless/updater_key.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "support/release_fixtures.h"

namespace kestrum::headless {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::string_view kAvailableLog =
    "update: 0.4.0 is available (not running under systemd) — run `kestrum-agent update`";

// The run loop's view of the world, set by the test: a clock that moves only when told, variables,
// the update-required flag, and a starter that records each worker instead of running one.
struct World {
  platform::FakeClock clock;
  platform::FakeEnvironment environment;
  const MonotonicInstant start = clock.monotonic_now();
  std::atomic<bool> required{false};
  std::string key{UPDATER_PUBLIC_KEY_TEXT};
  struct Started {
    seconds at;
    bool install;
  };
  std::vector<Started> started;
  std::optional<UpdateSender> worker;  // the last worker's sending end

  UpdateEnvironment env() {
    UpdateEnvironment e{.clock = clock, .environment = environment};
    e.updater_key = key;
    e.update_required = &required;
    e.start_worker = [this](UpdateSender sender, bool install) {
      started.push_back({std::chrono::duration_cast<seconds>(clock.monotonic_now() - start), install});
      worker.emplace(std::move(sender));
    };
    return e;
  }
  // Moves the clock on to `at` after start.
  void move_to(seconds at) { clock.advance(start + at - clock.monotonic_now()); }
  void set_vars(const std::map<std::string, std::string>& vars) {
    for (const auto& [name, value] : vars) environment.set_var(name, value);
  }
  void answer(UpdateWorkerResult result) {
    ASSERT_TRUE(worker.has_value());
    std::move(*worker).send(std::move(result));
    worker.reset();
  }
};

class UpdateScheduleTest : public ::testing::Test {
 protected:
  // One tick at `at` seconds after start, as the run loop's update step.
  UpdateStep tick_at(std::int64_t at, bool auto_update = true) {
    world_.move_to(seconds(at));
    return update_step(state_, auto_update, env_);
  }
  // Ticks every 30 s from `from` up to `to` (inclusive), answering nothing.
  void ticks(std::int64_t from, std::int64_t to) {
    for (std::int64_t t = from; t <= to; t += 30) EXPECT_EQ(tick_at(t), UpdateStep::kContinue) << t;
  }
  std::vector<std::int64_t> start_times() const {
    std::vector<std::int64_t> out;
    for (const auto& s : world_.started) out.push_back(s.at.count());
    return out;
  }

  test::TempHome home_;
  World world_;
  UpdateEnvironment env_ = world_.env();
  UpdateState state_ = initial_update_state(world_.start);
};

TEST_F(UpdateScheduleTest, FirstCheckAfterTwoMinutesThenEverySixHoursAnnouncingOnce) {
  ticks(0, 90);
  EXPECT_TRUE(world_.started.empty());
  tick_at(120);  // due: the first check starts, without install (not under systemd)
  ASSERT_EQ(start_times(), std::vector<std::int64_t>{120});
  EXPECT_FALSE(world_.started[0].install);
  EXPECT_EQ(state_.update_reason, "not running under systemd");

  tick_at(150);  // the worker has not answered: nothing
  world_.answer(sync::release::Failed{"available:0.4.0"});
  tick_at(180);  // collected and announced; no new check in the same tick
  EXPECT_FALSE(state_.update_pending.has_value());
  EXPECT_EQ(test::log_messages(home_), std::string(kAvailableLog) + "\n");

  ticks(210, 120 + 21600 - 30);
  EXPECT_EQ(start_times(), std::vector<std::int64_t>{120});
  tick_at(120 + 21600);
  EXPECT_EQ(start_times(), (std::vector<std::int64_t>{120, 21720}));
  world_.answer(sync::release::Failed{"available:0.4.0"});
  tick_at(21750);  // the same version is not announced again
  EXPECT_EQ(test::log_messages(home_), std::string(kAvailableLog) + "\n");

  tick_at(21720 + 21600);
  world_.answer(sync::release::Failed{"available:0.4.1"});
  tick_at(21720 + 21630);
  EXPECT_EQ(test::log_messages(home_),
            std::string(kAvailableLog) + "\n" +
                "update: 0.4.1 is available (not running under systemd) — run `kestrum-agent update`\n");
}

TEST_F(UpdateScheduleTest, RequiredUpdateBringsChecksForward) {
  world_.required = true;  // set before the first tick: the first check still waits for 120 s
  ticks(0, 90);
  tick_at(120);
  world_.answer(sync::release::UpToDate{});
  tick_at(150);  // collected: no scheduling in this tick
  // While the server keeps asking, each scheduling tick pulls the due time to within 600 s: the
  // tick at 180 makes it 780 instead of 120 + 6 hours.
  ticks(180, 750);
  EXPECT_EQ(start_times(), std::vector<std::int64_t>{120});
  tick_at(780);
  world_.answer(sync::release::Failed{"couldn't connect to server"});
  tick_at(810);
  world_.required = false;  // a later reply cleared it: back to every six hours
  ticks(840, 780 + 21600 - 30);
  tick_at(780 + 21600);
  EXPECT_EQ(start_times(), (std::vector<std::int64_t>{120, 780, 22380}));
  EXPECT_EQ(test::log_messages(home_), "update check: couldn't connect to server\n");
}

TEST_F(UpdateScheduleTest, InstallDecisionAndReason) {
  struct Case {
    const char* name;
    bool auto_update;
    std::map<std::string, std::string> vars;
    bool key;
    bool install;
    std::optional<std::string> reason;
  };
  const std::map<std::string, std::string> systemd = {{"INVOCATION_ID", "abc"}};
  const Case cases[] = {
      {"all allowed", true, systemd, true, true, std::nullopt},
      {"invocation id present but empty", true, {{"INVOCATION_ID", ""}}, true, true, std::nullopt},
      {"not under systemd", true, {}, true, false, "not running under systemd"},
      {"no key", true, systemd, false, false, "this build has no updater key — reinstall with install-agent.sh"},
      {"setting off", false, systemd, true, false, "auto-update is off"},
      {"variable 1 wins over everything", true, {{"KESTRUM_NO_AUTO_UPDATE", "1"}}, false, false, "auto-update is off"},
      {"variable 0", true, {{"INVOCATION_ID", "x"}, {"KESTRUM_NO_AUTO_UPDATE", "0"}}, true, true, std::nullopt},
      {"variable empty", true, {{"INVOCATION_ID", "x"}, {"KESTRUM_NO_AUTO_UPDATE", ""}}, true, true, std::nullopt},
      {"variable word", true, {{"INVOCATION_ID", "x"}, {"KESTRUM_NO_AUTO_UPDATE", "yes"}}, true, true, std::nullopt},
      {"variable not text", true, {{"INVOCATION_ID", "x"}, {"KESTRUM_NO_AUTO_UPDATE", "\xff"}}, true, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    World world;
    world.set_vars(c.vars);
    if (!c.key) world.key = " \n";
    UpdateEnvironment env = world.env();
    UpdateState state = initial_update_state(world.start);
    world.move_to(seconds(120));
    update_step(state, c.auto_update, env);
    ASSERT_EQ(world.started.size(), 1u) << c.name;
    EXPECT_EQ(world.started[0].install, c.install) << c.name;
    EXPECT_EQ(state.update_reason, c.reason) << c.name;
  }
}

TEST_F(UpdateScheduleTest, InstalledGoesToTheStopPath) {
  world_.set_vars({{"INVOCATION_ID", "1"}});
  tick_at(120);
  ASSERT_TRUE(world_.started.at(0).install);
  EXPECT_EQ(tick_at(150), UpdateStep::kContinue);
  world_.answer(Installed{"0.4.0"});
  EXPECT_EQ(tick_at(180), UpdateStep::kStop);
  EXPECT_EQ(test::log_messages(home_), "update: installed 0.4.0 — restarting\n");
}

TEST_F(UpdateScheduleTest, WorkerGoneWithoutAnswerSchedulesInTheSameTick) {
  tick_at(120);
  world_.worker.reset();  // the worker ended without sending
  // Closed: the check is due again only after the interval, so nothing starts now, but the tick
  // goes on to schedule instead of waiting for a message that will never come.
  EXPECT_EQ(tick_at(150), UpdateStep::kContinue);
  EXPECT_FALSE(state_.update_pending.has_value());
  world_.required = true;
  tick_at(180);  // scheduling runs again: due within 600 s now
  tick_at(780);
  EXPECT_EQ(start_times(), (std::vector<std::int64_t>{120, 780}));
  EXPECT_EQ(test::log_messages(home_), "");
}

// ---- the worker on its own thread ------------------------------------------------------------

class UpdateWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.path() / "bin";
    fs::create_directories(folder_);
    exe_ = home_.write("bin/kestrum-agent", "old");
  }

  UpdateWorkerResult run_worker(bool install) {
    auto [sender, receiver] = core::make_oneshot<UpdateWorkerResult>();
    sync::release::Updater u = test::test_updater(downloads_.manifest_url(), UPDATER_PUBLIC_KEY_TEXT, exe_,
                                   std::chrono::milliseconds(1500));
    std::thread t([s = std::move(sender), install, u]() mutable { auto_update_worker(std::move(s), install, u); });
    t.join();
    core::Polled<UpdateWorkerResult> polled = receiver.try_receive();
    EXPECT_EQ(polled.kind, core::Polled<UpdateWorkerResult>::Kind::kMessage);
    return polled.message.value_or(sync::release::Failed{"no message"});
  }

  test::TempHome home_;
  test::DownloadsServer downloads_;
  test::Signer signer_;
  fs::path folder_, exe_;
};

TEST_F(UpdateWorkerTest, OneResultPerRun) {
  const std::string release = "new program";
  downloads_.publish("0.4.0", release, signer_.sign(release));

  EXPECT_EQ(run_worker(false), UpdateWorkerResult(sync::release::Failed{"available:0.4.0"}));
  EXPECT_EQ(downloads_.server.request_count(), 1u);  // nothing downloaded
  EXPECT_FALSE(fs::exists(folder_ / ".kestrum-agent.update"));

  EXPECT_EQ(run_worker(true), UpdateWorkerResult(Installed{"0.4.0"}));
  EXPECT_EQ(test::read_file(exe_), release);

  downloads_.publish("0.4.1", "tampered", signer_.sign("other"));
  EXPECT_EQ(run_worker(true),
            UpdateWorkerResult(sync::release::Failed{"signature check failed: The signature verification failed"}));
  EXPECT_EQ(test::read_file(exe_), release);

  downloads_.publish("0.3.10", "x", "y");
  EXPECT_EQ(run_worker(true), UpdateWorkerResult(sync::release::UpToDate{}));

  downloads_.server.stop();  // unreachable: the client's text, not up to date
  EXPECT_EQ(run_worker(false), UpdateWorkerResult(sync::release::Failed{"couldn't connect to server"}));
}

TEST(OneShot, MessageClosedAndDropped) {
  auto [sender, receiver] = core::make_oneshot<int>();
  EXPECT_EQ(receiver.try_receive().kind, core::Polled<int>::Kind::kEmpty);
  std::move(sender).send(7);
  core::Polled<int> polled = receiver.try_receive();
  EXPECT_EQ(polled.kind, core::Polled<int>::Kind::kMessage);
  EXPECT_EQ(polled.message, 7);

  // A sender dropped without sending closes the channel.
  auto [quiet, waiting] = core::make_oneshot<int>();
  { core::OneShotSender<int> gone = std::move(quiet); }
  EXPECT_EQ(waiting.try_receive().kind, core::Polled<int>::Kind::kClosed);

  // A message sent after the receiver has gone is dropped.
  auto [late, left] = core::make_oneshot<int>();
  { core::OneShotReceiver<int> gone = std::move(left); }
  std::move(late).send(1);
}

}  // namespace
}  // namespace kestrum::headless
