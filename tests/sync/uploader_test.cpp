// The chunked ingest upload against the fake server over loopback: the request bytes, the chunk
// sizes, every status row, the rejected-chunk files with their names, contents and cap, the
// update header, and replies that never come or come broken.
#include "sync/uploader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/fakes/fake_clock.h"
#include "support/env.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "support/test_clients.h"
#include "sync/device_api.h"

namespace kestrum::sync {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kNow = 1765000000;  // 2025-12-06T05:46:40Z
platform::FakeClock g_clock;
void set_now(std::int64_t sec) { g_clock.set_wall(platform::WallTime{sec, 5}); }

core::Segment segment(std::size_t i) {
  core::Segment s;
  s.start = "2025-12-06T05:00:00+00:00";
  s.end = "2025-12-06T05:00:20+00:00";
  s.app_name = "app-" + std::to_string(i);
  s.idle_sec = i;
  return s;
}

core::AiSessionOut session(std::size_t i) {
  core::AiSessionOut s;
  s.tool = "claude-code";
  s.start = "2025-12-06T05:00:00+00:00";
  s.end = "2025-12-06T05:01:00+00:00";
  s.working_sec = 30;
  s.source = "probe";
  s.external_id = "chat-" + std::to_string(i) + "-r1765000000";
  return s;
}

std::vector<core::Segment> segments(std::size_t n) {
  std::vector<core::Segment> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(segment(i));
  return out;
}

std::vector<core::AiSessionOut> sessions(std::size_t n) {
  std::vector<core::AiSessionOut> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(session(i));
  return out;
}

std::vector<std::string> rejected_names(const test::TempHome& home) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(home.data_dir(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("rejected-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::http_global_init());
    HttpClient::Options o = shared_client_options();
    client.emplace(test::test_client(o, 5s));
    o.max_body_bytes = 4096;
    // For the replies that never come: the shipped 20 s would only be slower.
    quick.emplace(test::test_client(o, 300ms));
    update_required_flag.store(false);
    set_now(kNow);
    fixed_clock.emplace(g_clock);
  }
  void TearDown() override { fixed_clock.reset(); }
  std::optional<platform::ScopedDefaultClock> fixed_clock;

  UploadResult upload(std::span<const core::Segment> segs, std::span<const core::AiSessionOut> ais,
                      const std::optional<Result<HttpClient>>& via = std::nullopt) {
    return upload_chunked(via ? *via : *client, server.url(), "kst_token", segs, ais);
  }

  test::TempHome home;
  FakeServer server;
  std::optional<Result<HttpClient>> client;
  std::optional<Result<HttpClient>> quick;
};

// ---- the request -------------------------------------------------------------------------------

TEST_F(UploaderTest, RequestBytes) {
  server.route("POST", "/api/ingest", Reply::json(200, R"({"ok":true})"));
  core::Segment s;
  s.start = "2025-12-06T05:00:00+00:00";
  s.end = "2025-12-06T05:00:42.250+00:00";
  s.app_name = "Code";
  s.window_title = "uploader.cpp — kestrum";
  s.idle_sec = 3;
  s.active_sec = 39;
  core::AiSessionOut a = session(7);
  a.tokens = 1200;
  a.cost_usd = 0.25;

  ASSERT_TRUE(upload_chunked(*client, server.url() + "///", "kst_0123456789abcdef", std::vector{s}, std::vector{a}).ok());
  ASSERT_TRUE(upload_chunked(*client, server.url(), "kst_x", {}, std::vector{a}).ok());
  ASSERT_TRUE(upload_chunked(*client, server.url(), "kst_x", std::vector{s}, {}).ok());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const std::string seg_json =
      R"({"start":"2025-12-06T05:00:00+00:00","end":"2025-12-06T05:00:42.250+00:00","appName":"Code",)"
      R"("windowTitle":"uploader.cpp — kestrum","idleSec":3,"activeSec":39})";
  const std::string ai_json =
      R"({"tool":"claude-code","start":"2025-12-06T05:00:00+00:00","end":"2025-12-06T05:01:00+00:00",)"
      R"("workingSec":30,"waitingSec":0,"stalledSec":0,"source":"probe","externalId":"chat-7-r1765000000",)"
      R"("tokens":1200,"costUsd":0.25})";
  const std::string body = R"({"segments":[)" + seg_json + R"(],"aiSessions":[)" + ai_json + "]}";
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/ingest");
  EXPECT_THAT(reqs[0].headers,
              UnorderedElementsAre(Pair("host", "127.0.0.1:" + std::to_string(server.port())), Pair("accept", "*/*"),
                                   Pair("authorization", "Bearer kst_0123456789abcdef"),
                                   Pair("x-kestrum-client", "desktop/0.3.11"),
                                   Pair("content-type", "application/json"),
                                   Pair("content-length", std::to_string(body.size()))));
  EXPECT_EQ(reqs[0].body, body);
  // Both members are always there, in this order, an empty list as [].
  EXPECT_EQ(reqs[1].body, R"({"segments":[],"aiSessions":[)" + ai_json + "]}");
  EXPECT_EQ(reqs[2].body, R"({"segments":[)" + seg_json + R"(],"aiSessions":[]})");
  EXPECT_EQ(*reqs[2].header("authorization"), "Bearer kst_x");
}

TEST_F(UploaderTest, ChunksOfAtMostAThousandOfEachKind) {
  struct Case {
    std::size_t segments, sessions;
    std::vector<std::pair<std::size_t, std::size_t>> requests;  // (segments, sessions) per request
  };
  const Case cases[] = {
      {2500, 10, {{1000, 10}, {1000, 0}, {500, 0}}},
      {0, 1, {{0, 1}}},
      {1000, 1000, {{1000, 1000}}},
      {1000, 1001, {{1000, 1000}, {0, 1}}},
      {3, 2100, {{3, 1000}, {0, 1000}, {0, 100}}},
      {0, 0, {}},
  };
  server.route("POST", "/api/ingest", Reply::with_status(204));
  std::size_t seen = 0;
  for (const Case& c : cases) {
    const std::vector<core::Segment> segs = segments(c.segments);
    const std::vector<core::AiSessionOut> ais = sessions(c.sessions);
    ASSERT_TRUE(upload(segs, ais).ok());
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size() - seen, c.requests.size()) << c.segments << "+" << c.sessions;
    std::size_t seg_next = 0, ai_next = 0;
    for (std::size_t k = 0; k < c.requests.size(); ++k) {
      nlohmann::json body = nlohmann::json::parse(reqs[seen + k].body);
      ASSERT_EQ(body["segments"].size(), c.requests[k].first);
      ASSERT_EQ(body["aiSessions"].size(), c.requests[k].second);
      // In batch order, each record once.
      for (const auto& s : body["segments"]) EXPECT_EQ(s["appName"], "app-" + std::to_string(seg_next++));
      for (const auto& a : body["aiSessions"]) {
        EXPECT_EQ(a["externalId"], "chat-" + std::to_string(ai_next++) + "-r1765000000");
      }
    }
    EXPECT_EQ(seg_next, c.segments);
    EXPECT_EQ(ai_next, c.sessions);
    seen = reqs.size();
  }
}

// ---- statuses ----------------------------------------------------------------------------------

enum class Outcome { kAccepted, kRejected, kRetry, kAuth };

TEST_F(UploaderTest, StatusTable) {
  struct Case {
    std::uint16_t status;
    Outcome outcome;
  };
  std::vector<Case> cases = {{101, Outcome::kRetry}, {401, Outcome::kAuth}, {408, Outcome::kRetry},
                             {429, Outcome::kRetry}};
  for (std::uint16_t s : {200, 201, 202, 204, 206, 226, 299}) cases.push_back({s, Outcome::kAccepted});
  for (std::uint16_t s : {300, 301, 302, 303, 304, 307, 308, 399}) cases.push_back({s, Outcome::kRetry});
  for (std::uint16_t s : {400, 402, 403, 404, 405, 409, 410, 411, 413, 415, 418, 422, 451, 499}) {
    cases.push_back({s, Outcome::kRejected});
  }
  for (std::uint16_t s : {500, 501, 502, 503, 504, 507, 599}) cases.push_back({s, Outcome::kRetry});

  const std::vector<core::Segment> segs = segments(2);
  const std::vector<core::AiSessionOut> ais = sessions(1);
  for (const Case& c : cases) {
    for (const auto& name : rejected_names(home)) std::filesystem::remove(home.data_dir() / name);
    std::filesystem::remove(home.data_dir() / "agent.log");
    const bool no_body = c.status == 101 || c.status == 204 || c.status == 304;
    Reply reply = Reply::json(c.status, no_body ? "" : R"({"error":"x"})").header("location", server.url() + "/elsewhere");
    reply.close = c.status == 101;  // after a 101 the connection belongs to another protocol
    server.enqueue(reply);
    const std::size_t before = server.request_count();

    UploadResult r = upload(segs, ais);
    EXPECT_EQ(server.request_count(), before + 1) << c.status;  // one request: no redirect, no retry
    switch (c.outcome) {
      case Outcome::kAccepted:
      case Outcome::kRejected:
        EXPECT_TRUE(r.ok()) << c.status;
        break;
      case Outcome::kRetry:
        ASSERT_FALSE(r.ok()) << c.status;
        EXPECT_EQ(r.failure->error, UploadError::retryable("ingest returned " + std::to_string(c.status)));
        break;
      case Outcome::kAuth:
        ASSERT_FALSE(r.ok()) << c.status;
        EXPECT_EQ(r.failure->error, UploadError::auth_failed());
        break;
    }
    if (c.outcome == Outcome::kRejected) {
      const std::string name = "rejected-1765000000-" + std::to_string(c.status) + ".json";
      EXPECT_THAT(rejected_names(home), ElementsAre(name));
      EXPECT_EQ(test::log_messages(home), "server rejected a chunk with " + std::to_string(c.status) +
                                              ": 2 segments / 1 sessions dumped to rejected file\n");
    } else {
      EXPECT_THAT(rejected_names(home), ElementsAre()) << c.status;
      EXPECT_EQ(test::log_messages(home), "") << c.status;  // the caller logs the rest
    }
    if (!r.ok()) {
      EXPECT_EQ(r.failure->segment_pos, 0u);
      EXPECT_EQ(r.failure->ai_session_pos, 0u);
    }
  }
}

TEST_F(UploaderTest, AFailedChunkGivesWhereItStarts) {
  struct Case {
    std::size_t segments, sessions;
    std::vector<std::uint16_t> replies;
    std::optional<UploadFailure> failure;
    std::size_t requests;
  };
  const Case cases[] = {
      {2500, 10, {200, 503}, UploadFailure{UploadError::retryable("ingest returned 503"), 1000, 10}, 2},
      {2500, 2500, {200, 503}, UploadFailure{UploadError::retryable("ingest returned 503"), 1000, 1000}, 2},
      {2500, 2500, {200, 401}, UploadFailure{UploadError::auth_failed(), 1000, 1000}, 2},
      {10, 2500, {200, 200, 429}, UploadFailure{UploadError::retryable("ingest returned 429"), 10, 2000}, 3},
      {2500, 0, {422, 200, 200}, std::nullopt, 3},  // a refused chunk never stops the batch
      {2500, 0, {200, 413, 302}, UploadFailure{UploadError::retryable("ingest returned 302"), 2000, 0}, 3},
  };
  for (const Case& c : cases) {
    for (std::uint16_t status : c.replies) server.enqueue(Reply::with_status(status));
    const std::size_t before = server.request_count();
    UploadResult r = upload(segments(c.segments), sessions(c.sessions));
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(server.request_count() - before, c.requests);
  }
}

TEST_F(UploaderTest, UpdateHeaderOnEveryReply) {
  struct Case {
    Reply reply;
    bool before, after;
  };
  const Case cases[] = {
      {Reply::with_status(200).header("x-kestrum-update", "required"), false, true},
      {Reply::with_status(500).header("x-kestrum-update", "required"), false, true},
      {Reply::with_status(401).header("x-kestrum-update", "required"), false, true},
      {Reply::with_status(422).header("x-kestrum-update", "required"), false, true},
      {Reply::with_status(429).header("x-kestrum-update", "no"), true, false},
      {Reply::with_status(200).header("x-kestrum-update", ""), true, false},
      {Reply::with_status(200), true, true},
      {Reply::with_status(200).header("x-kestrum-update", "required\x01"), false, false},
      {Reply::json(200, R"({"ok":true})").header("x-kestrum-update", "required").cut_body_at(3), false, true},
  };
  for (const Case& c : cases) {
    server.enqueue(c.reply);
    update_required_flag.store(c.before);
    (void)upload(segments(1), {});
    EXPECT_EQ(update_required_flag.load(), c.after);
  }
}

// ---- rejected-chunk files ----------------------------------------------------------------------

TEST_F(UploaderTest, RejectedChunkFileNameAndContent) {
  server.route("POST", "/api/ingest", Reply::json(422, R"({"error":"bad"})"));
  const std::vector<core::Segment> segs = segments(1);
  const std::vector<core::AiSessionOut> ais = sessions(2);
  ASSERT_TRUE(upload(segs, ais).ok());

  const std::filesystem::path file = home.data_dir() / "rejected-1765000000-422.json";
  EXPECT_EQ(test::read_file(file),
            R"({"status":422,"segments":[{"start":"2025-12-06T05:00:00+00:00","end":"2025-12-06T05:00:20+00:00",)"
            R"("appName":"app-0","idleSec":0}],"aiSessions":[{"tool":"claude-code","start":"2025-12-06T05:00:00+00:00",)"
            R"("end":"2025-12-06T05:01:00+00:00","workingSec":30,"waitingSec":0,"stalledSec":0,"source":"probe",)"
            R"("externalId":"chat-0-r1765000000"},{"tool":"claude-code","start":"2025-12-06T05:00:00+00:00",)"
            R"("end":"2025-12-06T05:01:00+00:00","workingSec":30,"waitingSec":0,"stalledSec":0,"source":"probe",)"
            R"("externalId":"chat-1-r1765000000"}]})");
  if (test::kHasPermissionBits) {
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "rejected-1765000000-422.json.tmp"));
  EXPECT_EQ(test::log_messages(home),
            "server rejected a chunk with 422: 1 segments / 2 sessions dumped to rejected file\n");

  // Before 1970 the clock reads as 0.
  set_now(-5);
  ASSERT_TRUE(upload(segs, {}).ok());
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "rejected-0-422.json"));
}

TEST_F(UploaderTest, RejectedChunkNamesNeverCollideWithinOneSecond) {
  server.set_fallback(Reply::with_status(422));
  server.enqueue(Reply::with_status(404));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(upload(segments(1), sessions(i)).ok());
  EXPECT_THAT(rejected_names(home),
              ElementsAre("rejected-1765000000-404.json", "rejected-1765000000-422-2.json",
                          "rejected-1765000000-422-3.json", "rejected-1765000000-422.json"));
  // Each file kept its own chunk.
  for (int n = 1; n <= 3; ++n) {
    const std::string name = n == 1 ? "rejected-1765000000-422.json" : "rejected-1765000000-422-" + std::to_string(n) + ".json";
    EXPECT_EQ(nlohmann::json::parse(test::read_file(home.data_dir() / name))["aiSessions"].size(),
              static_cast<std::size_t>(n)) << name;
  }
  // The next second starts without a suffix again.
  set_now(kNow + 1);
  ASSERT_TRUE(upload(segments(1), {}).ok());
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "rejected-1765000001-422.json"));
}

TEST_F(UploaderTest, RejectedChunkFilesAreCappedOldestFirst) {
  server.set_fallback(Reply::with_status(400));
  struct Case {
    std::vector<std::string> present;
    std::vector<std::string> after;  // in any order
  };
  const Case cases[] = {
      // Five present: the oldest goes, five remain.
      {{"rejected-1764999990-422.json", "rejected-1764999991-422.json", "rejected-1764999992-404.json",
        "rejected-1764999993-422.json", "rejected-1764999994-413.json"},
       {"rejected-1764999991-422.json", "rejected-1764999992-404.json", "rejected-1764999993-422.json",
        "rejected-1764999994-413.json", "rejected-1765000000-400.json"}},
      // Seven present: the three oldest go.
      {{"rejected-1764999990-422.json", "rejected-1764999991-422.json", "rejected-1764999992-422.json",
        "rejected-1764999993-422.json", "rejected-1764999994-422.json", "rejected-1764999995-422.json",
        "rejected-1764999996-422.json"},
       {"rejected-1764999993-422.json", "rejected-1764999994-422.json", "rejected-1764999995-422.json",
        "rejected-1764999996-422.json", "rejected-1765000000-400.json"}},
      // Files of this very second: the one without a suffix is the oldest, "-10" comes after "-9",
      // and the new file numbers on from the highest in use.
      {{"rejected-1765000000-400.json", "rejected-1765000000-400-2.json", "rejected-1765000000-400-9.json",
        "rejected-1765000000-400-10.json", "rejected-1765000000-400-11.json"},
       {"rejected-1765000000-400-10.json", "rejected-1765000000-400-11.json", "rejected-1765000000-400-12.json",
        "rejected-1765000000-400-2.json", "rejected-1765000000-400-9.json"}},
      // Any entry whose name begins with "rejected-" counts: a leftover temporary file, and a
      // folder that cannot be deleted (it still counts as done).
      {{"rejected-1764999989/inner", "rejected-1764999990-422.json.tmp", "rejected-1764999991-422.json",
        "rejected-1764999992-422.json", "rejected-1764999993-422.json"},
       {"rejected-1764999989", "rejected-1764999990-422.json.tmp", "rejected-1764999991-422.json",
        "rejected-1764999992-422.json", "rejected-1764999993-422.json", "rejected-1765000000-400.json"}},
      {{"rejected-1764999990-422.json.tmp", "rejected-1764999991-422.json", "rejected-1764999992-422.json",
        "rejected-1764999993-422.json", "rejected-1764999994-422.json"},
       {"rejected-1764999991-422.json", "rejected-1764999992-422.json", "rejected-1764999993-422.json",
        "rejected-1764999994-422.json", "rejected-1765000000-400.json"}},
  };
  for (const Case& c : cases) {
    for (const auto& name : rejected_names(home)) std::filesystem::remove_all(home.data_dir() / name);
    for (const std::string& name : c.present) home.write(".config/kestrum/" + name, "{}");
    ASSERT_TRUE(upload(segments(1), {}).ok());
    std::vector<std::string> want = c.after;
    std::sort(want.begin(), want.end());
    EXPECT_THAT(rejected_names(home), ElementsAreArray(want));
  }
}

TEST_F(UploaderTest, ARejectedChunkThatCannotBeWrittenIsLoggedAsLost) {
  server.set_fallback(Reply::with_status(422));
  // A folder where the temporary file would go makes the write fail.
  std::filesystem::create_directories(home.data_dir() / "rejected-1765000000-422.json.tmp" / "x");
  UploadResult r = upload(segments(3), sessions(1));
  EXPECT_TRUE(r.ok());  // the batch goes on all the same
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "rejected-1765000000-422.json"));
  const std::string log = test::log_messages(home);
  EXPECT_THAT(log, HasSubstr("server rejected a chunk with 422: 3 segments / 1 sessions lost — rejected file "
                             "rejected-1765000000-422.json could not be written ("));
  EXPECT_THAT(log, Not(HasSubstr("dumped")));
}

TEST_F(UploaderTest, ADataFolderThatIsNotAFolderStopsNothing) {
  // Something else stands where the data folder belongs: nothing can be listed or written.
  std::filesystem::create_directories(home.data_dir().parent_path());
  home.write(".config/kestrum", "not a folder");
  server.set_fallback(Reply::with_status(422));
  UploadResult r = upload(segments(1), sessions(1));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(test::read_file(home.data_dir()), "not a folder");
}

TEST(RejectedFileEntries, ListsEveryEntryWhoseNameBeginsWithThePrefix) {
  test::TempHome home;
  home.write("d/rejected-1-422.json", "{}");
  home.write("d/rejected-x", "");
  home.write("d/rejected-dir/inner", "");
  home.write("d/Rejected-1-422.json", "");
  home.write("d/crash-1.json", "");
  home.write("d/xrejected-1.json", "");
  Result<std::vector<std::filesystem::path>> entries = rejected_file_entries(home.path() / "d");
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& p : *entries) names.push_back(p.filename().string());
  EXPECT_THAT(names, UnorderedElementsAre("rejected-1-422.json", "rejected-x", "rejected-dir"));
  EXPECT_FALSE(rejected_file_entries(home.path() / "missing"));
}

// ---- replies that never come or come broken ---------------------------------------------------

TEST_F(UploaderTest, BadReplies) {
  const std::string huge(64 * 1024, 'x');
  Reply interim_only = Reply::with_status(103);
  interim_only.close = true;
  Reply continue_then_ok = Reply::json(200, "{}");
  continue_then_ok.interim = {100, 102, 103};
  struct Case {
    std::string_view what;
    Reply reply;
    Outcome outcome;
    std::string retry_text;  // kRetry: the exact text, or empty for the transport's own text
  };
  const Case cases[] = {
      {"never answers", Reply::hang(), Outcome::kRetry, ""},
      {"answers past the timeout", Reply::json(200, "{}").after(2s), Outcome::kRetry, ""},
      {"closes without a word", Reply::drop(), Outcome::kRetry, ""},
      {"not HTTP", Reply::raw("SSH-2.0-OpenSSH\r\n"), Outcome::kRetry, ""},
      {"head cut off", Reply::raw("HTTP/1.1 200 OK\r\nContent-Len"), Outcome::kRetry, ""},
      {"interim reply only", interim_only, Outcome::kRetry, ""},
      {"interim replies first", continue_then_ok, Outcome::kAccepted, ""},
      {"empty body", Reply::with_status(200), Outcome::kAccepted, ""},
      {"not JSON", Reply::json(200, "<html>ok</html>"), Outcome::kAccepted, ""},
      {"huge 200", Reply::json(200, huge), Outcome::kAccepted, ""},
      {"huge 503", Reply::json(503, huge), Outcome::kRetry, "ingest returned 503"},
      {"huge 422", Reply::json(422, huge), Outcome::kRejected, ""},
      {"200 cut mid-body", Reply::json(200, R"({"accepted":12})").cut_body_at(5), Outcome::kAccepted, ""},
      {"503 cut mid-body", Reply::json(503, R"({"error":"busy"})").cut_body_at(5), Outcome::kRetry,
       "ingest returned 503"},
      {"422 cut mid-body", Reply::json(422, R"({"error":"bad"})").cut_body_at(5), Outcome::kRejected, ""},
      {"401 cut mid-body", Reply::json(401, R"({"error":"who"})").cut_body_at(5), Outcome::kAuth, ""},
      {"200 body stalls", Reply::json(200, R"({"accepted":12})").stall_body_at(5), Outcome::kAccepted, ""},
      {"chunked 500", [] { Reply r = Reply::json(500, "{}"); r.chunked = true; return r; }(), Outcome::kRetry,
       "ingest returned 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    // A server of its own per case, so no case meets a connection another one left behind.
    FakeServer own;
    own.enqueue(c.reply);
    for (const auto& name : rejected_names(home)) std::filesystem::remove(home.data_dir() / name);
    const std::vector<core::Segment> segs = segments(2);
    const std::vector<core::AiSessionOut> ais = sessions(3);
    UploadResult r = upload_chunked(*quick, own.url(), "kst_token", segs, ais);
    EXPECT_EQ(own.request_count(), 1u);
    switch (c.outcome) {
      case Outcome::kAccepted:
        EXPECT_TRUE(r.ok());
        EXPECT_THAT(rejected_names(home), ElementsAre());
        break;
      case Outcome::kRejected:
        EXPECT_TRUE(r.ok());
        EXPECT_THAT(rejected_names(home), ElementsAre("rejected-1765000000-422.json"));
        break;
      case Outcome::kRetry:
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure->error.kind, UploadError::Kind::kRetryable);
        if (c.retry_text.empty()) EXPECT_FALSE(r.failure->error.text.empty());
        else EXPECT_EQ(r.failure->error.text, c.retry_text);
        // Nothing of the batch was settled: the caller keeps all of it.
        EXPECT_EQ(r.failure->segment_pos, 0u);
        EXPECT_EQ(r.failure->ai_session_pos, 0u);
        break;
      case Outcome::kAuth:
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.failure->error, UploadError::auth_failed());
        break;
    }
  }
}

TEST_F(UploaderTest, NothingReachesTheWireWhenTheRequestCannotBeMade) {
  // No client: the build error fails the first chunk.
  const Result<HttpClient> broken = make_error("no tls backend");
  UploadResult r = upload_chunked(broken, server.url(), "kst_token", segments(2), sessions(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.failure, (UploadFailure{UploadError::retryable("no tls backend"), 0, 0}));

  // A token or URL that would break the request fails it before it is sent; the token is never
  // quoted in the failure.
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url, token;
  };
  const Case cases[] = {
      {server.url(), "kst_secret\r\nx-injected: 1"},
      {server.url(), std::string("kst_se\0cret", 11)},
      {hostport, "kst_secret"},
      {"ftp://" + hostport, "kst_secret"},
      {"", "kst_secret"},
      {server.url() + "\r\nx-injected: 1", "kst_secret"},
  };
  for (const Case& c : cases) {
    UploadResult bad = upload_chunked(*client, c.url, c.token, segments(1), {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.failure->error.kind, UploadError::Kind::kRetryable);
    EXPECT_THAT(bad.failure->error.text, Not(HasSubstr("secret")));
  }
  EXPECT_EQ(server.connection_count(), 0u);

  // Nothing listens: retried later.
  server.stop();
  UploadResult refused = upload(segments(1), {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure->error.kind, UploadError::Kind::kRetryable);
}

TEST_F(UploaderTest, TheProcessWideClient) {
  server.route("POST", "/api/ingest", Reply::with_status(200));
  EXPECT_TRUE(upload_chunked(server.url(), "kst_token", {}, {}).ok());  // nothing to send, nothing sent
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(upload_chunked(server.url(), "kst_token", segments(1), sessions(1)).ok());
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace kestrum::sync
