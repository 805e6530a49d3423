// The uploader's cycles against the fake server: screenshots (slot request, then the PUT), keys
// on segments, the in-flight slot, put-back and spill file after every documented reply, the
// backoff and the parked cycles.
#include "sync/upload_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/agent_log.h"
#include "core/time_format.h"
#include "sync_world.h"

namespace kestrum::sync {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::int64_t kNow = 1765944306;  // 2025-12-17T04:05:06Z

core::Segment segment(std::string app, std::string start = "2025-12-17T04:00:00+00:00",
                std::string end = "2025-12-17T04:05:00+00:00") {
  core::Segment s;
  s.start = std::move(start);
  s.end = std::move(end);
  s.app_name = std::move(app);
  return s;
}

core::AiSessionOut session(std::string id) {
  core::AiSessionOut a;
  a.tool = "claude-code";
  a.start = "2025-12-17T04:00:00+00:00";
  a.end = "2025-12-17T04:01:00+00:00";
  a.source = "probe";
  a.external_id = std::move(id);
  return a;
}

core::QueuedScreenshot shot(std::int64_t sec, std::string bytes = "\xFF\xD8jpeg\xFF\xD9") {
  return core::QueuedScreenshot{platform::WallTime{sec, 500}, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

std::vector<std::string> apps(const core::SegmentBuffer& b) {
  std::lock_guard<core::OwnedMutex> lock(b->mutex);
  std::vector<std::string> out;
  for (const core::Segment& s : b->items) out.push_back(s.app_name);
  return out;
}

class UploadLoopTest : public test::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    h.config = config;
    h.segments = core::make_segment_buffer();
    h.ai_sessions = core::make_ai_session_buffer();
    h.running = core::make_shared_flag(true);
    h.auth_failed = core::make_shared_flag(false);
    h.in_flight = core::make_in_flight_slot();
    h.screenshot_queue = core::make_screenshot_queue();
    h.screenshots_allowed = core::make_shared_flag(true);
  }
  void cycle() { uploader_cycle(h, state, *client, clock); }
  void push(core::Segment s) { core::push_segment(h.segments, std::move(s)); }
  // The slot request answers a URL on the fake server itself, so the PUT is recorded too.
  Reply slot_reply(const std::string& key) {
    return Reply::json(200, R"({"url":")" + server.url() + "/store/" + key + R"(?sig=a%2Bb","key":")" + key + R"("})");
  }
  bool slot_empty() {
    std::lock_guard<core::OwnedMutex> lock(h.in_flight->mutex);
    return !h.in_flight->batch.has_value();
  }
  std::size_t queued() {
    std::lock_guard lock(h.screenshot_queue->mutex);
    return h.screenshot_queue->items.size();
  }

  UploaderHandles h;
  UploaderState state;
};

// ---- screenshots -------------------------------------------------------------------------------

TEST_F(UploadLoopTest, ScreenshotsGoThroughSlotAndPutEvenWithEmptyBuffers) {
  server.route("POST", "/api/uploads/screenshot", slot_reply("k1"));
  server.route("PUT", "/store/k1", Reply::with_status(200));
  core::push_screenshot(h.screenshot_queue, shot(kNow - 30, std::string("\xFF\xD8\x00\x01", 4)));
  ASSERT_TRUE(core::write_spill_locked(core::serialize_spill(std::vector{segment("Old")}, {})));
  ASSERT_TRUE(std::filesystem::exists(spill_path()));
  state.extra_backoff = 60;

  cycle();

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/uploads/screenshot");
  EXPECT_EQ(*reqs[0].header("authorization"), "Bearer kst_device");
  EXPECT_EQ(*reqs[0].header("x-kestrum-client"), "desktop/0.3.11");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].target, "/store/k1?sig=a%2Bb");  // exactly as received
  EXPECT_EQ(*reqs[1].header("content-type"), "image/jpeg");
  EXPECT_EQ(reqs[1].header("authorization"), nullptr);
  EXPECT_EQ(reqs[1].header("x-kestrum-client"), nullptr);
  EXPECT_EQ(reqs[1].body, std::string("\xFF\xD8\x00\x01", 4));

  EXPECT_THAT(state.pending_keys, ElementsAre(UploadedScreenshotKey{platform::WallTime{kNow - 30, 500}, "k1"}));
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(state.extra_backoff, 0u);
  EXPECT_FALSE(std::filesystem::exists(spill_path()));
}

TEST_F(UploadLoopTest, ScreenshotOutcomesByReply) {
  struct Case {
    const char* name;
    Reply slot;
    std::optional<Reply> put;
    ScreenshotUploadOutcome::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"slot 403", Reply::with_status(403), {}, ScreenshotUploadOutcome::Kind::kForbidden, ""},
      {"slot 401", Reply::with_status(401), {}, ScreenshotUploadOutcome::Kind::kDrop, "presign returned 401 Unauthorized"},
      {"slot 404", Reply::with_status(404), {}, ScreenshotUploadOutcome::Kind::kDrop, "presign returned 404 Not Found"},
      {"slot 503", Reply::with_status(503), {}, ScreenshotUploadOutcome::Kind::kRetry, "presign returned 503 Service Unavailable"},
      {"slot 599", Reply::with_status(599), {}, ScreenshotUploadOutcome::Kind::kRetry, "presign returned 599 <unknown status code>"},
      {"slot array", Reply::json(200, "[]"), {}, ScreenshotUploadOutcome::Kind::kDrop, "presign response missing url"},
      {"slot url number", Reply::json(200, R"({"url":1,"key":"k"})"), {}, ScreenshotUploadOutcome::Kind::kDrop, "presign response missing url"},
      {"slot no key", Reply::json(200, R"({"url":"http://x/"})"), {}, ScreenshotUploadOutcome::Kind::kDrop, "presign response missing key"},
      {"put 403", slot_reply("k"), Reply::with_status(403), ScreenshotUploadOutcome::Kind::kDrop, "storage PUT returned 403 Forbidden"},
      {"put 500", slot_reply("k"), Reply::with_status(500), ScreenshotUploadOutcome::Kind::kRetry, "storage PUT returned 500 Internal Server Error"},
      {"put 201", slot_reply("k"), Reply::with_status(201), ScreenshotUploadOutcome::Kind::kUploaded, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.slot);
    if (c.put) server.enqueue(*c.put);
    const ScreenshotUploadOutcome got = upload_screenshot(*client, server.url(), "kst_device", shot(kNow));
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.text, c.text);
  }
  // A body that is not JSON is dropped with the reader's words; no reply is retried.
  server.enqueue(Reply::json(200, "<html>"));
  ScreenshotUploadOutcome not_json = upload_screenshot(*client, server.url(), "kst_device", shot(kNow));
  EXPECT_EQ(not_json.kind, ScreenshotUploadOutcome::Kind::kDrop);
  EXPECT_THAT(not_json.text, HasSubstr("parse error"));
  const Result<HttpClient> broken(Error{"client build failed"});
  EXPECT_EQ(upload_screenshot(broken, server.url(), "t", shot(kNow)),
            (ScreenshotUploadOutcome{ScreenshotUploadOutcome::Kind::kDrop, "client build failed"}));
  server.stop();
  EXPECT_EQ(upload_screenshot(*client, server.url(), "t", shot(kNow)).kind, ScreenshotUploadOutcome::Kind::kRetry);
}

TEST_F(UploadLoopTest, SlotForbiddenStopsScreenshotsForTheRun) {
  server.route("POST", "/api/uploads/screenshot", Reply::with_status(403));
  for (int i = 0; i < 3; ++i) core::push_screenshot(h.screenshot_queue, shot(kNow - 100 + i));
  cycle();
  EXPECT_EQ(server.request_count(), 1u);  // the other two are discarded unsent
  EXPECT_FALSE(h.screenshots_allowed->load());
  EXPECT_EQ(queued(), 0u);
  EXPECT_THAT(log(), HasSubstr("screenshots: org toggle is off server-side — pausing captures this run\n"));
}

TEST_F(UploadLoopTest, DroppedScreenshotLetsTheNextGo) {
  server.enqueue(Reply::with_status(401));  // only this screenshot is dropped; nothing parks
  server.enqueue(slot_reply("k2"));
  server.enqueue(Reply::with_status(200));
  core::push_screenshot(h.screenshot_queue, shot(kNow - 20));
  core::push_screenshot(h.screenshot_queue, shot(kNow - 10));
  cycle();
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_FALSE(h.auth_failed->load());
  ASSERT_EQ(state.pending_keys.size(), 1u);
  EXPECT_EQ(state.pending_keys[0].key, "k2");
  EXPECT_THAT(log(), HasSubstr("screenshot upload failed (dropped): presign returned 401 Unauthorized\n"));
}

TEST_F(UploadLoopTest, RetryKeepsTheNewestFiveWithThoseQueuedMeanwhile) {
  // The first slot request is answered late; meanwhile the capture side queues four more.
  server.enqueue(Reply::with_status(502).after(300ms));
  for (int i = 0; i < 3; ++i) core::push_screenshot(h.screenshot_queue, shot(kNow - 100 + i));
  std::thread capture([&] {
    server.wait_for_requests(1, 5s);
    for (int i = 0; i < 4; ++i) core::push_screenshot(h.screenshot_queue, shot(kNow - 50 + i));
  });
  cycle();
  capture.join();
  std::vector<std::int64_t> secs;
  {
    std::lock_guard lock(h.screenshot_queue->mutex);
    for (const auto& q : h.screenshot_queue->items) secs.push_back(q.captured_at.sec);
  }
  EXPECT_THAT(secs, ElementsAre(kNow - 98, kNow - 50, kNow - 49, kNow - 48, kNow - 47));
  EXPECT_THAT(log(), HasSubstr("screenshot upload failed (presign returned 502 Bad Gateway) — keeping 3 for the next round\n"));
}

// ---- screenshot keys ---------------------------------------------------------------------------

TEST_F(UploadLoopTest, KeysAttachByTimeAndExpire) {
  std::vector<core::Segment> segs = {segment("A", "2025-12-17T04:00:00+00:00", "2025-12-17T04:01:00+00:00"),
                               segment("Bad", "yesterday", "2025-12-17T05:00:00Z"),
                               segment("B", "2025-12-17T05:00:00+01:00", "2025-12-17T04:03:00.5Z")};
  segs[2].screenshot_key = "old";
  const std::int64_t t400 = core::parse_rfc3339("2025-12-17T04:00:00Z")->sec;
  std::vector<UploadedScreenshotKey> keys = {
      {platform::WallTime{t400 + 150, 0}, "b-late"},    // in B
      {platform::WallTime{t400 + 60, 0}, "a-end"},      // A's end, both ends count
      {platform::WallTime{t400 + 120, 0}, "b-early"},   // in B, older: B ends with the later one
      {platform::WallTime{t400 + 600, 0}, "waiting"},   // no segment yet
      {platform::WallTime{t400 - 7200, 0}, "stale"},    // no segment, 2 h old at the cycle
  };
  attach_screenshot_keys(keys, segs, platform::WallTime{t400, 0});
  EXPECT_EQ(segs[0].screenshot_key, "a-end");
  EXPECT_EQ(segs[1].screenshot_key, std::nullopt);
  EXPECT_EQ(segs[2].screenshot_key, "b-late");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key, "waiting");

  // 7199.9 s is not yet 7200 whole seconds.
  std::vector<UploadedScreenshotKey> edge = {{platform::WallTime{t400, 200}, "x"}};
  std::vector<core::Segment> none;
  attach_screenshot_keys(edge, none, platform::WallTime{t400 + 7200, 100});
  EXPECT_EQ(edge.size(), 1u);
  attach_screenshot_keys(edge, none, platform::WallTime{t400 + 7200, 200});
  EXPECT_TRUE(edge.empty());
}

TEST_F(UploadLoopTest, KeysOfThisCycleReachTheIngestBody) {
  server.route("POST", "/api/uploads/screenshot", slot_reply("shot-1"));
  server.route("PUT", "/store/shot-1", Reply::with_status(200));
  server.route("POST", "/api/ingest", Reply::json(200, "{}"));
  core::push_screenshot(h.screenshot_queue, shot(kNow - 200));  // 04:01:46, inside the segment
  push(segment("Code"));
  cycle();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].target, "/api/ingest");
  EXPECT_EQ(reqs[2].body,
            R"({"segments":[{"start":"2025-12-17T04:00:00+00:00","end":"2025-12-17T04:05:00+00:00","appName":"Code",)"
            R"("idleSec":0,"screenshotKey":"shot-1"}],"aiSessions":[]})");
  EXPECT_TRUE(state.pending_keys.empty());
}

// ---- ingest, slot and spill --------------------------------------------------------------------

TEST_F(UploadLoopTest, FailureInSecondOfThreeChunksPutsBackTheRestInFront) {
  for (int i = 0; i < 2500; ++i) push(segment("app-" + std::to_string(i)));
  core::push_ai_sessions(h.ai_sessions, {session("ai-0")});
  server.enqueue(Reply::json(200, "{}"));
  server.enqueue(Reply::with_status(503).after(300ms));
  std::thread capture([&] {
    server.wait_for_requests(2, 5s);
    // While the second chunk is in flight the batch is in the slot, the buffers hold only new records.
    {
      std::lock_guard<core::OwnedMutex> lock(h.in_flight->mutex);
      EXPECT_TRUE(h.in_flight->batch && h.in_flight->batch->segments.size() == 2500);
    }
    push(segment("meanwhile"));
  });
  cycle();
  capture.join();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::vector<std::string> left = apps(h.segments);
  ASSERT_EQ(left.size(), 1501u);
  EXPECT_EQ(left.front(), "app-1000");
  EXPECT_EQ(left[1499], "app-2499");
  EXPECT_EQ(left.back(), "meanwhile");
  {
    std::lock_guard<core::OwnedMutex> lock(h.ai_sessions->mutex);
    EXPECT_TRUE(h.ai_sessions->items.empty());  // it went with the first chunk
  }
  EXPECT_TRUE(slot_empty());
  EXPECT_EQ(state.extra_backoff, 30u);
  EXPECT_THAT(log(), HasSubstr("upload failed (ingest returned 503) — retrying with 30s extra backoff\n"));
  // The spill file holds exactly the buffers.
  const std::string spill = test::read_file(spill_path());
  EXPECT_THAT(spill, HasSubstr(R"("appName":"app-1000")"));
  EXPECT_THAT(spill, Not(HasSubstr(R"("appName":"app-999")")));
  EXPECT_THAT(spill, HasSubstr(R"("appName":"meanwhile")"));
}

TEST_F(UploadLoopTest, IngestRepliesDecideWhatStays) {
  struct Case {
    const char* name;
    Reply reply;
    bool kept;         // the records are back in the buffer and the spill file
    bool rejected;     // a rejected-chunk file was written
    std::uint64_t backoff;
  };
  const std::vector<Case> cases = {
      {"413", Reply::with_status(413), false, true, 0},
      {"404", Reply::with_status(404), false, true, 0},
      {"429", Reply::with_status(429), true, false, 30},
      {"408", Reply::with_status(408), true, false, 30},
      {"302", Reply::with_status(302), true, false, 30},
      {"200 cut", Reply::json(200, "{\"ok\":true}").cut_body_at(3), false, false, 0},
  };
  std::filesystem::create_directories(home.data_dir());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(home.data_dir())) {
      if (e.path().filename().string().starts_with("rejected-")) std::filesystem::remove(e.path());
    }
    std::filesystem::remove(spill_path());
    state = UploaderState{};
    {
      std::lock_guard<core::OwnedMutex> lock(h.segments->mutex);
      h.segments->items.clear();
    }
    push(segment("A"));
    server.enqueue(c.reply);
    cycle();
    EXPECT_EQ(apps(h.segments).size(), c.kept ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(spill_path()), c.kept);
    EXPECT_TRUE(slot_empty());
    EXPECT_EQ(state.extra_backoff, c.backoff);
    bool rejected = false;
    for (const auto& e : std::filesystem::directory_iterator(home.data_dir())) {
      rejected = rejected || e.path().filename().string().starts_with("rejected-");
    }
    EXPECT_EQ(rejected, c.rejected);
  }
}

TEST_F(UploadLoopTest, BackoffDoublesToItsCapAndSuccessResetsIt) {
  server.set_fallback(Reply::with_status(500));
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 7; ++i) {
    push(segment("A"));
    cycle();
    seen.push_back(state.extra_backoff);
    // The wait lies between 5 + b and 5 + b + b/2.
    const auto wait = uploader_wait(state, clock).count();
    EXPECT_GE(wait, static_cast<long>(5 + state.extra_backoff));
    EXPECT_LE(wait, static_cast<long>(5 + state.extra_backoff + state.extra_backoff / 2));
  }
  EXPECT_THAT(seen, ElementsAre(30, 60, 120, 240, 480, 600, 600));
  server.set_fallback(Reply::with_status(200));
  cycle();
  EXPECT_EQ(state.extra_backoff, 0u);
  EXPECT_EQ(uploader_wait(state, clock), 5s);
  EXPECT_TRUE(apps(h.segments).empty());
  EXPECT_FALSE(std::filesystem::exists(spill_path()));
}

TEST_F(UploadLoopTest, IngestUnauthorizedParksUntilCleared) {
  server.route("POST", "/api/ingest", Reply::with_status(401));
  push(segment("A"));
  state.extra_backoff = 60;
  cycle();
  EXPECT_TRUE(h.auth_failed->load());
  EXPECT_EQ(state.extra_backoff, 60u);
  EXPECT_THAT(apps(h.segments), ElementsAre("A"));
  EXPECT_TRUE(std::filesystem::exists(spill_path()));
  EXPECT_THAT(log(), HasSubstr("upload rejected with 401 — pairing invalid; uploads parked until re-pair\n"));

  // Parked: nothing is sent, screenshots wait, the spill follows the buffers.
  core::push_screenshot(h.screenshot_queue, shot(kNow));
  push(segment("B"));
  cycle();
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(queued(), 1u);
  EXPECT_THAT(test::read_file(spill_path()), HasSubstr(R"("appName":"B")"));

  h.auth_failed->store(false);
  server.route("POST", "/api/ingest", Reply::with_status(200));
  server.route("POST", "/api/uploads/screenshot", Reply::with_status(403));
  cycle();
  EXPECT_TRUE(apps(h.segments).empty());
  EXPECT_FALSE(std::filesystem::exists(spill_path()));
}

TEST_F(UploadLoopTest, ParkedCyclesRewriteTheSpillOnlyWhenLengthsChange) {
  {
    std::lock_guard lock(config->mutex);
    config->config.device_token.clear();
  }
  cycle();  // both buffers empty: no file
  EXPECT_FALSE(std::filesystem::exists(spill_path()));
  push(segment("A"));
  cycle();
  ASSERT_TRUE(std::filesystem::exists(spill_path()));
  std::filesystem::remove(spill_path());
  cycle();  // same lengths, already spilled: not written again
  EXPECT_FALSE(std::filesystem::exists(spill_path()));
  core::push_ai_sessions(h.ai_sessions, {session("s")});
  cycle();
  EXPECT_TRUE(std::filesystem::exists(spill_path()));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(UploadLoopTest, SuccessAfterExitKeepsTheExitSpill) {
  // The exit handler clears running and spills while the chunk is in flight.
  server.route("POST", "/api/ingest", Reply::json(200, "{}").after(200ms));
  push(segment("A"));
  std::thread exit_handler([&] {
    server.wait_for_requests(1, 5s);
    h.running->store(false);
    std::lock_guard<core::OwnedMutex> slot_lock(h.in_flight->mutex);
    (void)core::write_spill_locked(core::serialize_spill(h.in_flight->batch->segments, h.in_flight->batch->ai_sessions));
  });
  cycle();
  exit_handler.join();
  EXPECT_TRUE(std::filesystem::exists(spill_path()));
  EXPECT_TRUE(slot_empty());
}

TEST_F(UploadLoopTest, SuccessKeepsWhatWasBufferedMeanwhileOnDisk) {
  // The desktop keeps the outbox on disk: a record pushed while the batch is on its way must stay
  // in the spill file when the batch is settled.
  core::keep_outbox_on_disk(h.in_flight, h.segments, h.ai_sessions);
  server.route("POST", "/api/ingest", Reply::json(200, "{}").after(200ms));
  push(segment("A"));
  // The outbox on disk as the programs read it back: the spill file with its journal folded in.
  const auto on_disk = [] {
    Result<std::optional<core::Spill>> read = core::read_spill();
    EXPECT_TRUE(read) << read.error_text();
    return read && *read ? core::serialize_spill((*read)->segments, (*read)->ai_sessions).bytes : std::string();
  };
  std::thread producer([&] {
    server.wait_for_requests(1, 5s);
    push(segment("B", "2025-12-17T04:05:00+00:00"));
    // On disk at once: the batch in flight, then the new record.
    EXPECT_THAT(on_disk(), HasSubstr(R"("appName":"B")"));
  });
  cycle();
  producer.join();
  EXPECT_THAT(apps(h.segments), ElementsAre("B"));
  const std::string spill = on_disk();
  EXPECT_THAT(spill, HasSubstr(R"("appName":"B")"));
  EXPECT_THAT(spill, Not(HasSubstr(R"("appName":"A")")));
  cycle();  // B goes too, and with it the files
  EXPECT_FALSE(std::filesystem::exists(spill_path()));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "pending-upload.journal"));
}

TEST_F(UploadLoopTest, SpillThatCannotBeWrittenLosesNoRecord) {
  // The spill's temporary name is taken by a folder: every write of the file fails.
  std::filesystem::create_directories(home.data_dir() / "pending-upload.json.tmp" / "x");
  server.route("POST", "/api/ingest", Reply::with_status(503));
  push(segment("A"));
  cycle();
  EXPECT_THAT(apps(h.segments), ElementsAre("A"));
  EXPECT_FALSE(std::filesystem::exists(spill_path()));
  server.route("POST", "/api/ingest", Reply::with_status(200));
  cycle();
  EXPECT_TRUE(apps(h.segments).empty());
}

TEST_F(UploadLoopTest, LoopRunsCyclesUntilRunningIsCleared) {
  server.route("POST", "/api/ingest", Reply::with_status(200));
  UploaderHandles stopped = h;
  stopped.running = core::make_shared_flag(false);
  uploader_loop(stopped, *client, clock);
  EXPECT_EQ(clock.waits(), 0u);  // returned at once

  push(segment("A"));
  int cycles = 0;
  clock.on_wait([&](platform::MonotonicInstant) {
    if (++cycles == 3) h.running->store(false);
  });
  uploader_loop(h, *client, clock);
  EXPECT_EQ(cycles, 3);
  EXPECT_EQ(server.request_count(), 1u);  // the one segment, once
  EXPECT_TRUE(apps(h.segments).empty());
}

}  // namespace
}  // namespace kestrum::sync
