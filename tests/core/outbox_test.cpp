// The outbox buffers with their caps, the in-flight slot, the spill file and the spill panic hook.
#include "core/outbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "core/time_format.h"
#include "core/utf8.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/fakes/fake_clock.h"
#include "support/env.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/text_shape.h"

namespace kestrum::core {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Segment seg(int i, std::optional<std::string> ocr = std::nullopt) {
  Segment s;
  s.start = "2026-12-17T04:05:" + std::to_string(i) + "+00:00";
  s.end = s.start;
  s.app_name = "App";
  s.idle_sec = static_cast<std::uint64_t>(i);
  s.ocr_text = std::move(ocr);
  return s;
}

AiSessionOut session(int i) {
  AiSessionOut a;
  a.tool = "tool";
  a.start = "2026-12-17T04:00:00+00:00";
  a.end = "2026-12-17T04:30:00+00:00";
  a.source = "probe";
  a.external_id = "s" + std::to_string(i);
  return a;
}

std::vector<Segment> segs(int from, int to) {
  std::vector<Segment> v;
  for (int i = from; i < to; ++i) v.push_back(seg(i));
  return v;
}

std::vector<AiSessionOut> sessions(int from, int to) {
  std::vector<AiSessionOut> v;
  for (int i = from; i < to; ++i) v.push_back(session(i));
  return v;
}

std::string spill_bytes(std::span<const Segment> s, std::span<const AiSessionOut> a) {
  SpillAction action = serialize_spill(s, a);
  EXPECT_EQ(action.kind, SpillAction::Kind::kWrite);
  return action.bytes;
}

std::size_t ocr_total(const std::vector<Segment>& items) {
  std::size_t total = 0;
  for (const Segment& s : items) total += s.ocr_text ? s.ocr_text->size() : 0;
  return total;
}

class Outbox : public ::testing::Test {
 protected:
  std::filesystem::path spill_file() const { return home.data_dir() / "pending-upload.json"; }
  std::filesystem::path journal_file() const { return home.data_dir() / "pending-upload.journal"; }
  // The outbox on disk as both programs read it (the spill file with its journal folded in), in
  // the spill file's own form; "" when nothing is there.
  std::string on_disk() const {
    Result<std::optional<Spill>> read = read_spill();
    EXPECT_TRUE(read) << read.error_text();
    if (!read || !*read) return "";
    return serialize_spill((*read)->segments, (*read)->ai_sessions).bytes;
  }
  std::string log() const { return test::log_messages(home); }

  test::TempHome home;
  SegmentBuffer segments = make_segment_buffer();
  AiSessionBuffer ai = make_ai_session_buffer();
  InFlightSlot slot = make_in_flight_slot();
};

// ---- buffers ---------------------------------------------------------------------------------

TEST_F(Outbox, PushSegmentReplacesInPlaceWithoutCap) {
  segments->items = segs(0, 10002);  // over the cap, as after a restore
  Segment grown = seg(2);
  grown.end = "later";
  push_segment(segments, grown);
  ASSERT_EQ(segments->items.size(), 10002u);
  EXPECT_EQ(segments->items[2], grown);
  EXPECT_EQ(segments->items[3], seg(3));
  EXPECT_EQ(log(), "");

  // Same start, other application: a new segment, and the cap applies.
  Segment other = seg(2);
  other.app_name = "Other";
  push_segment(segments, other);
  ASSERT_EQ(segments->items.size(), SEGMENT_BUFFER_CAP);
  EXPECT_EQ(segments->items.front(), seg(3));
  EXPECT_EQ(segments->items.back(), other);
  EXPECT_EQ(log(), "buffer cap hit: dropped 3 oldest segments\n");
}

TEST_F(Outbox, SegmentCapDropsExactlyTheOldest) {
  segments->items = segs(0, 10000);
  push_segment(segments, seg(10000));
  ASSERT_EQ(segments->items.size(), 10000u);
  EXPECT_EQ(segments->items.front(), seg(1));
  EXPECT_EQ(segments->items.back(), seg(10000));
  EXPECT_EQ(log(), "buffer cap hit: dropped 1 oldest segments\n");
}

TEST_F(Outbox, AiSessionCapRunsOnEveryPush) {
  ai->items = sessions(0, 10500);
  push_ai_sessions(ai, {});
  ASSERT_EQ(ai->items.size(), 10000u);
  EXPECT_EQ(ai->items.front(), session(500));
  push_ai_sessions(ai, sessions(20000, 20002));
  ASSERT_EQ(ai->items.size(), 10000u);
  EXPECT_EQ(ai->items.front(), session(502));
  EXPECT_EQ(ai->items.back(), session(20001));
  EXPECT_EQ(log(),
            "buffer cap hit: dropped 500 oldest AI sessions\n"
            "buffer cap hit: dropped 2 oldest AI sessions\n");
}

TEST_F(Outbox, OnScreenTextBudgetClearsOldestTexts) {
  constexpr std::size_t kMiB = 1048576;
  for (int i = 0; i < 8; ++i) segments->items.push_back(seg(i, std::string(kMiB, 'x')));
  ASSERT_EQ(ocr_total(segments->items), OCR_TEXT_BUDGET_BYTES);

  push_segment(segments, seg(8));  // no text: exactly at the budget, nothing goes
  EXPECT_EQ(ocr_total(segments->items), OCR_TEXT_BUDGET_BYTES);
  EXPECT_EQ(log(), "");

  push_segment(segments, seg(9, "y"));  // one byte over: only the oldest text goes
  EXPECT_FALSE(segments->items[0].ocr_text);
  EXPECT_TRUE(segments->items[1].ocr_text);
  EXPECT_EQ(segments->items.back().ocr_text, "y");
  EXPECT_EQ(log(), "OCR buffer cap hit: dropped on-screen text from 1 oldest segments\n");

  // An empty text counts as one cleared entry; the newest text goes only when all else was not
  // enough.
  segments->items = {seg(0, ""), seg(1, std::string(kMiB, 'x'))};
  push_segment(segments, seg(2, std::string(OCR_TEXT_BUDGET_BYTES + 1, 'z')));
  for (const Segment& s : segments->items) EXPECT_FALSE(s.ocr_text);
  EXPECT_THAT(log(), HasSubstr("OCR buffer cap hit: dropped on-screen text from 3 oldest segments\n"));
}

TEST_F(Outbox, BuffersStayWithinCapsUnderAnyPushes) {
  std::mt19937 rng(1234);
  int next = 0;
  for (int step = 0; step < 12000; ++step) {
    const bool replace = next > 0 && rng() % 8 == 0;
    const int id = replace ? static_cast<int>(rng() % static_cast<unsigned>(next)) : next++;
    // No text, a short one or an empty one, each about as often; one push in sixteen a text of up
    // to 3 MB, so that a few of them fill the 8 MiB budget (some 500 times in the run).
    std::optional<std::string> text;
    const unsigned kind = rng() % 16;
    if (kind == 15) text = std::string(rng() % 3000000, 'b');
    else if (kind % 3 == 1) text = std::string(rng() % 2000, 'a');
    else if (kind % 3 == 2) text = "";
    push_segment(segments, seg(id, std::move(text)));
    ASSERT_LE(segments->items.size(), SEGMENT_BUFFER_CAP);
    ASSERT_LE(ocr_total(segments->items), OCR_TEXT_BUDGET_BYTES);
    if (step % 500 == 0) push_ai_sessions(ai, sessions(step, step + static_cast<int>(rng() % 1500)));
    ASSERT_LE(ai->items.size(), AI_SESSION_BUFFER_CAP);
  }
}

// ---- spill file ------------------------------------------------------------------------------

TEST_F(Outbox, SerializeSpillForm) {
  SpillAction one = serialize_spill(segs(1, 2), {});
  EXPECT_EQ(one.kind, SpillAction::Kind::kWrite);
  EXPECT_EQ(one.bytes,
            R"({"segments":[{"start":"2026-12-17T04:05:1+00:00","end":"2026-12-17T04:05:1+00:00",)"
            R"("appName":"App","idleSec":1}],"ai_sessions":[]})");
  SpillAction none = serialize_spill({}, {});
  EXPECT_EQ(none.kind, SpillAction::Kind::kRemove);
  EXPECT_GT(none.seq, one.seq);
}

TEST_F(Outbox, AnOlderSpillNeverReplacesANewerOne) {
  SpillAction older = serialize_spill(segs(0, 1), {});
  SpillAction newer = serialize_spill(segs(0, 2), {});
  ASSERT_TRUE(write_spill_locked(newer));
  ASSERT_TRUE(write_spill_locked(older));
  EXPECT_EQ(test::read_file(spill_file()), newer.bytes);

  SpillAction remove = serialize_spill({}, {});
  SpillAction newest = serialize_spill({}, sessions(0, 1));
  ASSERT_TRUE(write_spill_locked(remove));
  EXPECT_FALSE(std::filesystem::exists(spill_file()));
  ASSERT_TRUE(write_spill_locked(older));
  EXPECT_FALSE(std::filesystem::exists(spill_file()));
  EXPECT_TRUE(write_spill_locked(newest));
  EXPECT_EQ(test::read_file(spill_file()), newest.bytes);

  SpillAction failed;  // a failed serialization does nothing
  failed.seq = newest.seq + 100;
  EXPECT_FALSE(write_spill_locked(failed));
  EXPECT_EQ(test::read_file(spill_file()), newest.bytes);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "pending-upload.json.tmp"));
}

TEST_F(Outbox, RestoreReplaysAndWritesBackAtOnce) {
  // Written by hand: other key order, white space, an extra key.
  const std::string first = spill_bytes(segs(0, 3), sessions(0, 2));
  const std::string seg_list = first.substr(first.find('['), first.find("],\"ai_sessions\"") - first.find('[') + 1);
  const std::string ai_list = first.substr(first.find("\"ai_sessions\":") + 14, first.size() - first.find("\"ai_sessions\":") - 15);
  home.write(".config/kestrum/pending-upload.json",
             " {\"ai_sessions\": " + ai_list + ",\n \"note\": [1], \"segments\": " + seg_list + "}\n");

  restore_spill(segments, ai);
  EXPECT_EQ(segments->items, segs(0, 3));
  EXPECT_EQ(ai->items, sessions(0, 2));
  EXPECT_EQ(log(), "replaying spill: 3 segments / 2 sessions from a previous run\n");
  // The file now holds exactly what the buffers hold, in our own form.
  EXPECT_EQ(test::read_file(spill_file()), first);
}

TEST_F(Outbox, RestoreOfNothing) {
  restore_spill(segments, ai);  // no file
  home.write(".config/kestrum/pending-upload.json", R"({"segments":[],"ai_sessions":[]})");
  restore_spill(segments, ai);
  EXPECT_FALSE(std::filesystem::exists(spill_file()));
  EXPECT_TRUE(segments->items.empty());
  EXPECT_TRUE(ai->items.empty());
  EXPECT_EQ(log(), "");
}

// A spill file that cannot be read, or is far larger than any spill, is not deleted with its
// sessions nor read into memory: it is set aside with a log line like one that does not parse.
TEST_F(Outbox, UnreadableOrOversizedSpillIsLoggedAndMovedAside) {
  platform::FakeClock clock;
  platform::ScopedDefaultClock fixed(clock);
  // Not a file (a folder stands in for one without read access, which root could read anyway).
  std::filesystem::create_directories(spill_file() / "inner");
  restore_spill(segments, ai);
  const auto folder = home.data_dir() / ("pending-upload.bad-" + format_compact_utc(clock.unix_now()) + ".json");
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inner"));
  EXPECT_EQ(log(), "spill file unreadable, discarding (" + test::is_a_directory_text() + ")\n");

  // 4 GiB, sparse: refused before any byte is read.
  clock.advance(std::chrono::seconds(1));
  {
    std::ofstream(spill_file()) << "{";
  }
  std::filesystem::resize_file(spill_file(), std::uintmax_t{4} << 30);
  restore_spill(segments, ai);
  EXPECT_TRUE(segments->items.empty() && ai->items.empty());
  EXPECT_FALSE(std::filesystem::exists(spill_file()));
  const auto huge = home.data_dir() / ("pending-upload.bad-" + format_compact_utc(clock.unix_now()) + ".json");
  EXPECT_EQ(std::filesystem::file_size(huge), std::uintmax_t{4} << 30);
  EXPECT_THAT(log(), ::testing::EndsWith("spill file unreadable, discarding (file is larger than 134217728 bytes)\n"));
}

std::int64_t g_fake_now = 0;

TEST_F(Outbox, UnparseableSpillIsLoggedAndMovedAside) {
  const std::string good = spill_bytes(segs(0, 2), sessions(0, 1));
  std::string one_bad_record = good;
  one_bad_record.replace(one_bad_record.find("\"idleSec\":1"), 11, "\"idleSec\":-1");
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {one_bad_record, "invalid value: integer `-1`, expected u64 at line 1 column 208"},
      {good.substr(0, 60), "EOF while parsing a string at line 1 column 60"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `segments` at line 1 column 2"},
      {R"({"server_url":"https://x","device_token":"","tracking":true})",
       "missing field `segments` at line 1 column 60"},
      {good + "x", "trailing characters at line 1 column " + std::to_string(good.size() + 1)},
      {std::string(R"({"segments":[],"ai_sessions":[]} )") + "\xFF", "stream did not contain valid UTF-8"},
  };
  const std::int64_t base = 1765944306;
  platform::FakeClock clock;
  std::optional<platform::ScopedDefaultClock> fixed(std::in_place, clock);
  std::vector<std::filesystem::path> kept;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    g_fake_now = base + static_cast<std::int64_t>(i);
    clock.set_wall_sec(g_fake_now);
    home.write(".config/kestrum/pending-upload.json", c.bytes);
    restore_spill(segments, ai);
    EXPECT_TRUE(segments->items.empty() && ai->items.empty()) << i;
    EXPECT_FALSE(std::filesystem::exists(spill_file())) << i;
    EXPECT_THAT(log(), ::testing::EndsWith("spill file unreadable, discarding (" + c.error + ")\n")) << i;
    const auto bad = home.data_dir() / ("pending-upload.bad-" + format_compact_utc(g_fake_now) + ".json");
    ASSERT_TRUE(std::filesystem::exists(bad)) << i;
    EXPECT_EQ(test::read_file(bad), c.bytes) << i;
    kept.push_back(bad);
  }
  fixed.reset();
  // The newest five are kept.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(std::filesystem::exists(kept[i]), i + BAD_SPILL_FILES_KEPT >= kept.size()) << i;
  }
}

// ---- in-flight slot --------------------------------------------------------------------------

// Runs `fn` on a thread of its own and waits for it.
template <class F>
void on_other_thread(F fn) {
  Result<WorkerThread> t = spawn_thread(std::move(fn));
  ASSERT_TRUE(t);
  t->join();
}

class HookTest : public Outbox {
 protected:
  void SetUp() override {
    saved_ = take_panic_hook();
    set_panic_hook([this](const PanicInfo&) {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::filesystem::exists(spill_file()) ? "previous (spill on disk)" : "previous");
    });
  }
  void TearDown() override { set_panic_hook(saved_); }

  // Installs the spill hook over the recorder, as start-up does.
  void install_spill_hook() { set_panic_hook(spill_panic_hook(segments, ai, slot, take_panic_hook())); }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  // A real thread that panics, holding what `hold` locks.
  void panic_on_thread(const std::function<void()>& hold = [] {}) {
    Result<WorkerThread> t = spawn_thread([&] {
      hold();
      panic("boom");
    });
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->join());
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
  PanicHook saved_;
};

TEST_F(HookTest, TakeIntoFlightLeavesNoMomentWithoutTheRecords) {
  segments->items = segs(0, 2);
  ai->items = sessions(0, 1);
  (void)write_spill_locked(serialize_spill(segments->items, ai->items));
  const std::string on_disk = test::read_file(spill_file());
  install_spill_hook();

  InFlightBatch taken = take_into_flight(slot, segments, ai, [&](std::vector<Segment>& batch) {
    batch[0].screenshot_key = "shot";
    // Another thread panics in the middle of the take: it finds the slot and both buffers busy
    // and leaves the spill file, which still holds the records, alone.
    on_other_thread([&] {
      for (OwnedMutex* m : {&slot->mutex, &segments->mutex, &ai->mutex}) {
        EXPECT_FALSE(m->try_lock());
      }
      run_panic_hook(PanicInfo{"x.cpp", 1, 1, std::nullopt});
    });
  });
  EXPECT_EQ(test::read_file(spill_file()), on_disk);
  EXPECT_THAT(log(), Not(HasSubstr("spilled")));

  ASSERT_EQ(taken.segments.size(), 2u);
  EXPECT_EQ(taken.segments[0].screenshot_key, "shot");
  EXPECT_EQ(taken.ai_sessions, sessions(0, 1));
  EXPECT_TRUE(segments->items.empty() && ai->items.empty());
  ASSERT_TRUE(slot->batch);
  EXPECT_EQ(slot->batch->segments, taken.segments);

  // While the batch is being sent, a panic elsewhere spills it from the slot.
  on_other_thread([] { run_panic_hook(PanicInfo{"x.cpp", 2, 1, std::nullopt}); });
  EXPECT_EQ(test::read_file(spill_file()), spill_bytes(taken.segments, taken.ai_sessions));
  EXPECT_FALSE(slot->batch);
}

TEST_F(Outbox, TakeIntoFlightRestoresBuffersWhenPrepareFails) {
  segments->items = segs(0, 2);
  ai->items = sessions(0, 1);
  EXPECT_THROW(take_into_flight(slot, segments, ai, [](std::vector<Segment>&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(segments->items, segs(0, 2));
  EXPECT_EQ(ai->items, sessions(0, 1));
  EXPECT_FALSE(slot->batch);
}

TEST_F(Outbox, PutBackUnsentGoesInFrontAndEmptiesTheSlot) {
  segments->items = segs(0, 3);
  ai->items = sessions(0, 2);
  InFlightBatch taken = take_into_flight(slot, segments, ai);
  push_segment(segments, seg(10));  // buffered while the batch was on its way
  push_ai_sessions(ai, sessions(10, 11));

  // The first chunk went through; the rest comes back.
  SpillAction action = put_back_unsent(slot, segments, ai, std::vector<Segment>(taken.segments.begin() + 1, taken.segments.end()),
                                       std::vector<AiSessionOut>(taken.ai_sessions.begin() + 1, taken.ai_sessions.end()));
  EXPECT_EQ(segments->items, (std::vector<Segment>{seg(1), seg(2), seg(10)}));
  EXPECT_EQ(ai->items, (std::vector<AiSessionOut>{session(1), session(10)}));
  EXPECT_FALSE(slot->batch);
  EXPECT_TRUE(write_spill_locked(action));
  EXPECT_EQ(test::read_file(spill_file()), spill_bytes(segments->items, ai->items));

  take_into_flight(slot, segments, ai);
  clear_in_flight(slot);
  EXPECT_FALSE(slot->batch);
}

// ---- the outbox on disk ----------------------------------------------------------------------

TEST_F(Outbox, EveryPushIsOnDiskBeforeItReturns) {
  keep_outbox_on_disk(slot, segments, ai);
  std::vector<std::string> seen;  // the outbox on disk as each push's hook saw it
  auto keeper = segments->after_push;
  segments->after_push = [&](std::span<const Segment> pushed) {
    keeper(pushed);
    seen.push_back(on_disk());
  };

  push_segment(segments, seg(1));
  EXPECT_EQ(on_disk(), spill_bytes(segs(1, 2), {}));
  Segment grown = seg(1);
  grown.end = "2026-12-17T04:06:00+00:00";
  push_segment(segments, grown);  // the open segment again, replaced in place
  EXPECT_EQ(seen.back(), spill_bytes(std::vector{grown}, {}));
  // Written as a journal line: the spill file keeps its first form.
  EXPECT_EQ(test::read_file(spill_file()), spill_bytes(segs(1, 2), {}));
  EXPECT_THAT(test::read_file(journal_file()), HasSubstr("\n{\"at\":0,\"set\":{"));

  // A batch on its way is on disk in front of what is buffered meanwhile, in both lists.
  take_into_flight(slot, segments, ai);
  push_ai_sessions(ai, sessions(0, 2));
  push_segment(segments, seg(2));
  EXPECT_EQ(on_disk(), spill_bytes(std::vector{grown, seg(2)}, sessions(0, 2)));

  // Settling the batch keeps what was buffered meanwhile; settling nothing removes the file.
  SpillAction rest = settle_in_flight(slot, segments, ai);
  EXPECT_FALSE(slot->batch);
  ASSERT_TRUE(write_spill_locked(rest));
  EXPECT_EQ(on_disk(), spill_bytes(segs(2, 3), sessions(0, 2)));
  take_into_flight(slot, segments, ai);
  ASSERT_TRUE(write_spill_locked(settle_in_flight(slot, segments, ai)));
  EXPECT_FALSE(std::filesystem::exists(spill_file()));
  EXPECT_FALSE(std::filesystem::exists(journal_file()));
}

TEST_F(Outbox, PushesFromManyThreadsEndOnDiskInTheirLastState) {
  keep_outbox_on_disk(slot, segments, ai);
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if (t % 2 == 0) push_segment(segments, seg(t * 100 + i));
        else push_ai_sessions(ai, sessions(t * 100 + i, t * 100 + i + 1));
      }
    });
  }
  for (std::thread& p : producers) p.join();
  // Whatever order the writes finished in, the disk holds the buffers as they ended.
  EXPECT_EQ(on_disk(), spill_bytes(segments->items, ai->items));
  EXPECT_EQ(segments->items.size() + ai->items.size(), 100u);
}

#ifndef _WIN32
// No descriptor left (as under a flood of connections): the write fails, is said once (on standard
// error, since agent.log cannot be opened either), and is tried again until it works; nothing
// pushed meanwhile is dropped, and the first write that works again is logged.
TEST_F(Outbox, AWriteThatFailsForLackOfDescriptorsIsTriedAgainUntilItWorks_Linux) {
  keep_outbox_on_disk(slot, segments, ai);
  push_segment(segments, seg(1));
  ASSERT_EQ(on_disk(), spill_bytes(segs(1, 2), {}));

  ::testing::internal::CaptureStderr();
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  const int exhausted = errno;
  push_segment(segments, seg(2));
  push_ai_sessions(ai, sessions(0, 1));
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(exhausted, EMFILE);

  EXPECT_TRUE(test::wait_for([&] { return on_disk() == spill_bytes(segs(1, 3), sessions(0, 1)); }, std::chrono::seconds(10)));
  const std::string failed = "[agent] pending-upload.json could not be written (Too many open files) — trying again until it "
                             "can; the records wait in memory meanwhile\n";
  EXPECT_EQ(err, failed);  // once, however many pushes failed
  EXPECT_TRUE(test::wait_for([&] { return log().find("pending-upload.json written again\n") != std::string::npos; },
                             std::chrono::seconds(10)));
}
#endif

// The tries end with the exit handling: a try that comes after the exit handling took the batch
// on its way never replaces the spill it wrote (which holds that batch).
TEST_F(Outbox, TriesNeverReplaceTheExitHandlingsSpill) {
  platform::FakeClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t waits = 0, allowed = 0, running_asked = 0;
  bool running = true;
  clock.on_wait([&](platform::MonotonicInstant) {
    std::unique_lock lock(mutex);
    ++waits;
    changed.notify_all();
    changed.wait(lock, [&] { return allowed >= waits; });
  });
  OutboxRetries retries;
  retries.clock = &clock;
  retries.running = [&] {
    std::lock_guard lock(mutex);
    ++running_asked;
    changed.notify_all();
    return running;
  };
  keep_outbox_on_disk(slot, segments, ai, std::move(retries));

  home.write(".config/kestrum/pending-upload.json/blocked", "");  // every write fails
  push_segment(segments, seg(1));  // fails: the tries begin, the first waits in the clock
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return waits == 1; }));
  }
  take_into_flight(slot, segments, ai);
  push_segment(segments, seg(2));

  // The exit handling: tries end, the disk works again, the batch on its way and the buffers are
  // spilled under the slot.
  {
    std::lock_guard lock(mutex);
    running = false;
  }
  std::filesystem::remove_all(spill_file());
  {
    std::lock_guard<OwnedMutex> in_flight(slot->mutex);
    std::vector<Segment> all = std::exchange(slot->batch, std::nullopt)->segments;
    all.push_back(seg(2));
    ASSERT_TRUE(write_spill_locked(serialize_spill(all, {})));
  }
  {
    std::unique_lock lock(mutex);
    allowed = 1;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running_asked > 0; }));
  }
  EXPECT_EQ(test::read_file(spill_file()), spill_bytes(segs(1, 3), {}));
  std::lock_guard lock(mutex);
  allowed = 1000;  // a thread that went on would wait again; none does
  changed.notify_all();
}

TEST_F(Outbox, BuffersWithoutTheKeeperWriteNothing) {
  push_segment(segments, seg(1));
  push_ai_sessions(ai, sessions(0, 1));
  EXPECT_FALSE(std::filesystem::exists(spill_file()));
}

// ---- the journal against a plain model ---------------------------------------------------------

// The outbox as documented, in plain lists: the batch on its way in front of the buffered records.
struct PlainOutbox {
  std::vector<Segment> flying, buffered;
  std::vector<AiSessionOut> flying_ai, buffered_ai;

  void push(const Segment& s) {
    auto same = std::find_if(buffered.begin(), buffered.end(),
                             [&](const Segment& b) { return b.start == s.start && b.app_name == s.app_name; });
    if (same != buffered.end()) {
      *same = s;
    } else {
      buffered.push_back(s);
      if (buffered.size() > SEGMENT_BUFFER_CAP) {
        buffered.erase(buffered.begin(), buffered.end() - static_cast<std::ptrdiff_t>(SEGMENT_BUFFER_CAP));
      }
    }
    std::size_t total = ocr_total(buffered);
    for (Segment& b : buffered) {
      if (total <= OCR_TEXT_BUDGET_BYTES) break;
      if (b.ocr_text) total -= std::exchange(b.ocr_text, std::nullopt)->size();
    }
  }
  void push_ai(const std::vector<AiSessionOut>& more) {
    buffered_ai.insert(buffered_ai.end(), more.begin(), more.end());
    if (buffered_ai.size() > AI_SESSION_BUFFER_CAP) {
      buffered_ai.erase(buffered_ai.begin(), buffered_ai.end() - static_cast<std::ptrdiff_t>(AI_SESSION_BUFFER_CAP));
    }
  }
  void take() {
    flying = std::exchange(buffered, {});
    flying_ai = std::exchange(buffered_ai, {});
  }
  // The first `sent` of each list went through; the rest goes back in front.
  void put_back(std::size_t sent, std::size_t sent_ai) {
    buffered.insert(buffered.begin(), flying.begin() + static_cast<std::ptrdiff_t>(sent), flying.end());
    buffered_ai.insert(buffered_ai.begin(), flying_ai.begin() + static_cast<std::ptrdiff_t>(sent_ai), flying_ai.end());
    flying.clear();
    flying_ai.clear();
  }
  std::vector<Segment> all() const {
    std::vector<Segment> v = flying;
    v.insert(v.end(), buffered.begin(), buffered.end());
    return v;
  }
  std::vector<AiSessionOut> all_ai() const {
    std::vector<AiSessionOut> v = flying_ai;
    v.insert(v.end(), buffered_ai.begin(), buffered_ai.end());
    return v;
  }
  std::string bytes() const { return serialize_spill(all(), all_ai()).bytes; }
};

// Whether `all` is `front` followed by `back`.
template <class T>
bool is_concat(const std::vector<T>& all, const std::vector<T>& front, const std::vector<T>& back) {
  return all.size() == front.size() + back.size() && std::equal(front.begin(), front.end(), all.begin()) &&
         std::equal(back.begin(), back.end(), all.begin() + static_cast<std::ptrdiff_t>(front.size()));
}

// Random pushes (new segments, the open one again, one with the key of a segment on its way, texts
// that overrun the on-screen text budget, sessions), uploads that succeed, fail part-way or attach
// screenshot keys, kills (some in the middle of a journal line) and stops, from an empty outbox and
// from one at its caps: after every step the outbox on disk is the model, and a restart restores it.
TEST_F(Outbox, TheJournalFoldsToThePlainModelOverRandomChangesAndKills) {
  struct Run {
    unsigned seed;
    int steps;
    int quiet;       // steps without uploads at first, so that the buffers fill
    bool big_texts;  // one new text in two of 3 MB: the budget is overrun again and again
    bool at_caps;    // starts at the session cap and two segments short of the segment cap
    unsigned kills;  // in 20 steps (a restart reads and writes back the whole outbox)
  };
  std::string logged;
  for (const Run& run : {Run{7, 18, 18, true, false, 2}, Run{8, 200, 0, false, false, 3},
                         Run{11, 16, 10, false, true, 1}}) {
    const unsigned seed = run.seed;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::filesystem::remove_all(home.data_dir());
    std::mt19937 rng(seed);
    PlainOutbox model;
    segments = make_segment_buffer();
    ai = make_ai_session_buffer();
    slot = make_in_flight_slot();
    keep_outbox_on_disk(slot, segments, ai);
    if (run.at_caps) {  // as a start after a long time offline finds them
      model.buffered = segs(0, static_cast<int>(SEGMENT_BUFFER_CAP) - 2);
      model.buffered_ai = sessions(0, static_cast<int>(AI_SESSION_BUFFER_CAP));
      home.write(".config/kestrum/pending-upload.json", model.bytes());
      restore_spill(segments, ai);
    }
    // The outbox in memory and on disk, each against the model.
    const auto memory_is_model = [&] {
      const InFlightBatch none;
      const InFlightBatch& flying = slot->batch ? *slot->batch : none;
      return flying.segments == model.flying && segments->items == model.buffered &&
             flying.ai_sessions == model.flying_ai && ai->items == model.buffered_ai;
    };
    const auto disk_is_model = [&] {
      Result<std::optional<Spill>> read = read_spill();
      if (!read) return ::testing::AssertionFailure() << read.error_text();
      const Spill none;
      const Spill& disk = *read ? **read : none;
      if (is_concat(disk.segments, model.flying, model.buffered) &&
          is_concat(disk.ai_sessions, model.flying_ai, model.buffered_ai)) {
        return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure() << "on disk " << disk.segments.size() << " segments / " << disk.ai_sessions.size()
                                           << " sessions, the model " << model.all().size() << " / " << model.all_ai().size()
                                           << "\n" << serialize_spill(disk.segments, disk.ai_sessions).bytes.substr(0, 3000)
                                           << "\n" << model.bytes().substr(0, 3000);
    };
    const auto restart = [&] {
      segments = make_segment_buffer();
      ai = make_ai_session_buffer();
      slot = make_in_flight_slot();
      keep_outbox_on_disk(slot, segments, ai);
      restore_spill(segments, ai);
      model.put_back(0, 0);
    };
    int next = 20000;
    int ai_next = 20000;
    for (int step = 0; step < run.steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const unsigned op = rng() % 20;
      if (op < 9) {
        // A new segment, or one of the buffered (or flying) again with a later end and other text.
        const std::size_t known = model.flying.size() + model.buffered.size();
        const std::size_t pick = known > 0 && rng() % 3 == 0 ? rng() % known : known;
        Segment s = pick == known                ? seg(next++)
                    : pick < model.flying.size() ? model.flying[pick]
                                                 : model.buffered[pick - model.flying.size()];
        s.end = "2026-12-17T05:00:" + std::to_string(step) + "+00:00";
        s.app_name = rng() % 8 == 0 ? "Other" : s.app_name;
        const unsigned text = rng() % 6;
        if (run.big_texts && text < 3) s.ocr_text = std::string(3000000 + rng() % 1000, 't');
        else if (text < 3) s.ocr_text = std::string(rng() % 300, 'o');
        else if (text == 3) s.ocr_text = "";
        else s.ocr_text.reset();
        model.push(s);
        push_segment(segments, s);
      } else if (op < 12) {
        std::vector<AiSessionOut> more = sessions(ai_next, ai_next + static_cast<int>(rng() % 4));
        ai_next += 10;
        model.push_ai(more);
        push_ai_sessions(ai, more);
      } else if (op < 14 && !slot->batch && step >= run.quiet) {
        model.take();
        const bool key = rng() % 2 == 0;
        take_into_flight(slot, segments, ai, [&](std::vector<Segment>& batch) {
          if (!key || batch.empty()) return;
          batch.back().screenshot_key = "shots/" + std::to_string(step) + ".jpg";
          model.flying.back().screenshot_key = batch.back().screenshot_key;
        });
        // The attached keys reach the disk with the next write (a push, or the end of the upload).
        SpillAction next;
        next.kind = SpillAction::Kind::kAppend;
        ASSERT_TRUE(write_spill_locked(next));
      } else if (op < 16 && slot->batch) {
        if (rng() % 2 == 0) {
          model.flying.clear();
          model.flying_ai.clear();
          ASSERT_TRUE(write_spill_locked(settle_in_flight(slot, segments, ai)));
        } else {
          const std::size_t sent = rng() % (model.flying.size() + 1);
          const std::size_t sent_ai = rng() % (model.flying_ai.size() + 1);
          const InFlightBatch batch = *slot->batch;
          model.put_back(sent, sent_ai);
          ASSERT_TRUE(write_spill_locked(put_back_unsent(
              slot, segments, ai, std::vector<Segment>(batch.segments.begin() + static_cast<std::ptrdiff_t>(sent), batch.segments.end()),
              std::vector<AiSessionOut>(batch.ai_sessions.begin() + static_cast<std::ptrdiff_t>(sent_ai), batch.ai_sessions.end()))));
        }
      } else if (op >= 19 - run.kills && op < 19) {
        // Killed: at times in the middle of a journal line.
        if (rng() % 2 == 0 && std::filesystem::exists(journal_file())) {
          std::ofstream(journal_file(), std::ios::app) << R"({"add":{"start":"2026-12-17T04:05:9)";
        }
        restart();
      } else if (op == 19) {
        // Stopped: the exit handling spills the batch on its way and the buffers.
        {
          std::lock_guard<OwnedMutex> in_flight(slot->mutex);
          std::lock_guard<OwnedMutex> s_lock(segments->mutex);
          std::lock_guard<OwnedMutex> a_lock(ai->mutex);
          std::vector<Segment> s = slot->batch ? slot->batch->segments : std::vector<Segment>{};
          std::vector<AiSessionOut> a = slot->batch ? slot->batch->ai_sessions : std::vector<AiSessionOut>{};
          s.insert(s.end(), segments->items.begin(), segments->items.end());
          a.insert(a.end(), ai->items.begin(), ai->items.end());
          SpillAction last = serialize_spill(s, a);
          ASSERT_TRUE(write_spill_locked(last));
        }
        // What a stop leaves is the documented file alone.
        EXPECT_FALSE(std::filesystem::exists(journal_file()));
        EXPECT_EQ(std::filesystem::exists(spill_file()) ? test::read_file(spill_file()) : "", model.bytes());
        restart();
      }
      ASSERT_TRUE(memory_is_model());
      ASSERT_TRUE(disk_is_model());
      // The journal stays within its bound of the spill file beside it.
      if (std::filesystem::exists(journal_file())) {
        const std::uintmax_t spill = std::filesystem::exists(spill_file()) ? std::filesystem::file_size(spill_file()) : 0;
        EXPECT_LE(std::filesystem::file_size(journal_file()),
                  std::max<std::uintmax_t>(SPILL_JOURNAL_FOLD_FLOOR_BYTES, SPILL_JOURNAL_FOLD_RATIO * spill));
      }
    }
    logged += log();
  }
  // The runs met the caps and the text budget.
  EXPECT_THAT(logged, HasSubstr("buffer cap hit: dropped"));
  EXPECT_THAT(logged, HasSubstr(" oldest AI sessions"));
  EXPECT_THAT(logged, HasSubstr("OCR buffer cap hit"));
}

// Journal lines name places on disk, where the batch on its way stands in front of the buffers: a
// replace, the text budget and a put-back while a batch is on its way land on the right records.
TEST_F(Outbox, JournalPlacesCountTheBatchOnItsWay) {
  keep_outbox_on_disk(slot, segments, ai);
  push_segment(segments, seg(0, "a"));
  push_segment(segments, seg(1, "b"));
  push_ai_sessions(ai, sessions(0, 2));
  take_into_flight(slot, segments, ai);
  push_ai_sessions(ai, sessions(2, 3));
  for (int i = 2; i < 5; ++i) push_segment(segments, seg(i, std::string(3000000, 'x')));  // the oldest text goes
  Segment again = seg(3);
  again.end = "2026-12-17T04:06:00+00:00";
  push_segment(segments, again);
  ASSERT_FALSE(segments->items[0].ocr_text);
  const auto memory = [&] {
    std::vector<Segment> s = slot->batch ? slot->batch->segments : std::vector<Segment>{};
    std::vector<AiSessionOut> a = slot->batch ? slot->batch->ai_sessions : std::vector<AiSessionOut>{};
    s.insert(s.end(), segments->items.begin(), segments->items.end());
    a.insert(a.end(), ai->items.begin(), ai->items.end());
    return serialize_spill(s, a).bytes;
  };
  EXPECT_EQ(on_disk(), memory());
  // The first segment and session went through: the rest of the batch comes back.
  const InFlightBatch batch = *slot->batch;
  ASSERT_TRUE(write_spill_locked(put_back_unsent(slot, segments, ai, {batch.segments[1]}, {batch.ai_sessions[1]})));
  EXPECT_EQ(on_disk(), memory());
  EXPECT_EQ(segments->items.front(), seg(1, "b"));
}

// What a kill (or a stop between the two steps of a fold) can leave beside the spill file, and what
// both programs read from it: the real journal of a few pushes, then changed as each case says.
TEST_F(Outbox, ReadersFoldTheJournalAsAKillLeftIt) {
  platform::FakeClock clock;
  platform::ScopedDefaultClock fixed(clock);
  Segment grown = seg(1);
  grown.end = "2026-12-17T04:06:00+00:00";
  const std::string pushed = spill_bytes(std::vector{grown, seg(2)}, sessions(0, 1));
  const std::string aside = "pending-upload.bad-" + format_compact_utc(clock.unix_now());
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string on_disk;  // "error": read_spill answers an error
    std::string replayed;
    std::string log;
    std::vector<std::string> set_aside;
  };
  const Case cases[] = {
      {"as written", [] {}, pushed, pushed, "", {}},
      {"last line cut short", [&] { std::ofstream(journal_file(), std::ios::app) << R"({"add":{"start":"20)"; }, pushed,
       pushed, "", {}},
      // A fold had written the new spill file, not yet removed the journal of the old one.
      {"journal of an older spill file", [&] { home.write(".config/kestrum/pending-upload.json", spill_bytes(segs(5, 6), {})); },
       spill_bytes(segs(5, 6), {}), spill_bytes(segs(5, 6), {}), "", {}},
      // Everything was sent (the files removed), then one more segment came.
      {"journal without a spill file",
       [&] {
         take_into_flight(slot, segments, ai);
         ASSERT_TRUE(write_spill_locked(settle_in_flight(slot, segments, ai)));
         push_segment(segments, seg(3));
         ASSERT_FALSE(std::filesystem::exists(spill_file()));
       },
       spill_bytes(segs(3, 4), {}), spill_bytes(segs(3, 4), {}), "", {}},
      {"a whole line that does not fit",
       [&] { std::ofstream(journal_file(), std::ios::app) << "{\"cut\":[0,99]}\n{\"add\":{\"start\":\"x\",\"end\":\"y\",\"appName\":\"A\",\"idleSec\":0}}\n"; },
       "error", pushed,
       "spill journal unreadable, ignoring it from line 5 (not one change that fits the lists)\n", {aside + ".journal"}},
      {"a spill file that does not parse", [&] { home.write(".config/kestrum/pending-upload.json", "{"); }, "error", "",
       "spill file unreadable, discarding (EOF while parsing an object at line 1 column 1)\n",
       {aside + ".json", aside + ".journal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.data_dir());
    segments = make_segment_buffer();
    ai = make_ai_session_buffer();
    slot = make_in_flight_slot();
    keep_outbox_on_disk(slot, segments, ai);
    push_segment(segments, seg(1));  // the first push writes the whole outbox, the others a line each
    push_segment(segments, seg(2));
    push_segment(segments, grown);
    push_ai_sessions(ai, sessions(0, 1));
    ASSERT_TRUE(std::filesystem::exists(journal_file()));
    c.change();

    Result<std::optional<Spill>> read = read_spill();
    if (c.on_disk == "error") EXPECT_FALSE(read);
    else EXPECT_EQ(on_disk(), c.on_disk);
    std::optional<Spill> replayed = read_spill_for_replay();
    EXPECT_EQ(replayed ? serialize_spill(replayed->segments, replayed->ai_sessions).bytes : "", c.replayed);
    EXPECT_EQ(log(), c.log);
    for (const std::string& name : c.set_aside) EXPECT_TRUE(std::filesystem::exists(home.data_dir() / name)) << name;
  }
}

#ifndef _WIN32
// An append stopped in the middle of a line (here by the file size limit) leaves that part in the
// journal: a reader then ignores it, the record waits in memory, and the next write folds the
// journal, so that the disk holds every record after all and no torn line stays behind.
TEST_F(Outbox, AnAppendCutShortIsFoldedAwayByTheNextWrite_Linux) {
  OutboxRetries retries;
  retries.stop = std::make_shared<platform::StopRequest>();
  retries.stop->request();  // no tries of its own: the next push writes
  keep_outbox_on_disk(slot, segments, ai, std::move(retries));
  push_segment(segments, seg(1));
  push_segment(segments, seg(2));
  const std::uintmax_t before = std::filesystem::file_size(journal_file());

  ::testing::internal::CaptureStderr();
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = before + 20;
  void (*old_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  push_segment(segments, seg(3));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  (void)::testing::internal::GetCapturedStderr();

  EXPECT_EQ(std::filesystem::file_size(journal_file()), before + 20);
  EXPECT_EQ(on_disk(), spill_bytes(segs(1, 3), {}));
  EXPECT_THAT(log(), HasSubstr("pending-upload.json could not be written (File too large)"));
  push_segment(segments, seg(4));
  EXPECT_EQ(on_disk(), spill_bytes(segs(1, 5), {}));
  EXPECT_EQ(test::read_file(spill_file()), spill_bytes(segs(1, 5), {}));  // folded
  EXPECT_FALSE(std::filesystem::exists(journal_file()));
  EXPECT_THAT(log(), HasSubstr("pending-upload.json written again\n"));
}
#endif

// ---- spill panic hook ------------------------------------------------------------------------

// A panic that takes the batch on its way out of the slot spills it, and the pushes after it keep
// it on disk (the journal goes on from that spill) rather than writing the outbox without it.
TEST_F(HookTest, ABatchSpilledByAPanicStaysOnDiskThroughLaterPushes) {
  keep_outbox_on_disk(slot, segments, ai);
  push_segment(segments, seg(1));
  take_into_flight(slot, segments, ai);
  install_spill_hook();
  panic_on_thread();  // the uploader's thread, while the batch is on its way
  EXPECT_FALSE(slot->batch);
  push_segment(segments, seg(2));
  EXPECT_EQ(on_disk(), spill_bytes(segs(1, 3), {}));
}

TEST_F(HookTest, SpillsInFlightFirstThenCopiesOfTheBuffers) {
  slot->batch = InFlightBatch{segs(0, 1), sessions(0, 1)};
  segments->items = segs(1, 3);
  ai->items = sessions(1, 2);
  PanicHook hook = spill_panic_hook(segments, ai, slot, take_panic_hook());
  hook(PanicInfo{"src/capture.cpp", 42, 9, "unwrap_on_none"});

  EXPECT_EQ(test::read_file(spill_file()), spill_bytes(segs(0, 3), sessions(0, 2)));
  EXPECT_FALSE(slot->batch);
  EXPECT_EQ(segments->items, segs(1, 3));  // the buffers keep their content
  EXPECT_EQ(ai->items, sessions(1, 2));
  // The description's line break is written escaped, as every control character in a log entry.
  EXPECT_EQ(log(),
            "panic: panicked at src/capture.cpp:42:9:\\n"
            "unwrap_on_none\n"
            "panic: spilled 3 segments / 2 sessions for the next launch\n");
  EXPECT_EQ(calls(), std::vector<std::string>{"previous (spill on disk)"});
}

TEST_F(HookTest, PanicHoldingTheSegmentLockSpillsWithoutSegments) {
  segments->items = segs(0, 2);
  ai->items = sessions(0, 1);
  install_spill_hook();
  panic_on_thread([&] { segments->mutex.lock(); });  // as inside push_segment

  EXPECT_EQ(test::read_file(spill_file()), spill_bytes({}, sessions(0, 1)));
  EXPECT_THAT(log(), HasSubstr("panic: spilled 0 segments / 1 sessions for the next launch\n"));
  EXPECT_EQ(calls(), std::vector<std::string>{"previous (spill on disk)"});
}

TEST_F(HookTest, PanicWhileTheSlotIsBusySpillsOnlyTheBuffers) {
  slot->batch = InFlightBatch{segs(0, 1), {}};
  segments->items = segs(1, 2);
  install_spill_hook();
  {
    std::lock_guard<OwnedMutex> uploader(slot->mutex);
    panic_on_thread();
  }
  EXPECT_EQ(test::read_file(spill_file()), spill_bytes(segs(1, 2), {}));
  EXPECT_TRUE(slot->batch);  // untouched
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(HookTest, PanicWithNothingToSaveLeavesTheSpillFileAlone) {
  home.write(".config/kestrum/pending-upload.json", "from before");
  install_spill_hook();
  panic_on_thread();
  EXPECT_EQ(test::read_file(spill_file()), "from before");
  EXPECT_THAT(log(), test::HasShape("panic: panicked at *outbox_test.cpp:@:@:\\nboom\n"));
  EXPECT_EQ(calls(), std::vector<std::string>{"previous (spill on disk)"});
}

TEST_F(HookTest, PanicWhileTheSpillFileIsBeingWrittenWritesNothing) {
  segments->items = segs(0, 1);
  install_spill_hook();
  {
    std::lock_guard<OwnedMutex> writer(spill_lock());
    panic_on_thread();
  }
  EXPECT_FALSE(std::filesystem::exists(spill_file()));
  EXPECT_THAT(log(), Not(HasSubstr("spilled")));
  EXPECT_EQ(calls(), std::vector<std::string>{"previous"});
}

TEST_F(HookTest, LaterHookRunsFirstAndTheOriginalLast) {
  segments->items = segs(0, 1);
  install_spill_hook();
  // Installed after the spill hook and chained to it, as the crash hook is.
  PanicHook spill = take_panic_hook();
  set_panic_hook([this, spill](const PanicInfo& info) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::filesystem::exists(spill_file()) ? "later (spill on disk)" : "later");
    }
    spill(info);
  });
  panic_on_thread();
  EXPECT_EQ(calls(), (std::vector<std::string>{"later", "previous (spill on disk)"}));
}

TEST_F(HookTest, TerminateRunsTheSpillHookAndExitsWith101) {
  // On Linux the child is forked here, so it shares this test's home and buffers. On Windows it is
  // a new run of this test up to here (with buffers filled alike), told this run's home.
  GTEST_FLAG_SET(death_test_style, "fast");
  segments->items = segs(0, 2);
#ifdef _WIN32
  if (!platform::process_variable("KESTRUM_TEST_PARENT_HOME")) test::set_env("KESTRUM_TEST_PARENT_HOME", home.path());
#endif
  EXPECT_EXIT(
      {
#ifdef _WIN32
        // The child's own fixture made a home of its own, which it does not use and whose end it
        // never reaches (it ends here): it goes now.
        const std::filesystem::path parent_home = path_from_utf8(*platform::process_variable("KESTRUM_TEST_PARENT_HOME"));
        std::error_code ec;
        if (home.path() != parent_home) std::filesystem::remove_all(home.path(), ec);
        platform::set_profile_root_for_testing(parent_home);
#endif
        install_terminate_handler();
        install_spill_hook();
        std::thread([] { throw std::runtime_error("escaped"); }).join();
      },
      ::testing::ExitedWithCode(101), HasSubstr("[agent] panic: panicked at"));
  EXPECT_EQ(test::read_file(spill_file()), spill_bytes(segs(0, 2), {}));
  EXPECT_THAT(log(), HasSubstr(":\\nescaped\npanic: spilled 2 segments / 0 sessions for the next launch\n"));
#ifdef _WIN32
  test::unset_env("KESTRUM_TEST_PARENT_HOME");
#endif
}

}  // namespace
}  // namespace kestrum::core
