// Crash reports: scrubbing, the event and its exact bytes, crash files with their names and cap,
// the panic hook on real threads and in the hook chain, and the sender against the fake server.
#include "sync/crash_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/build_os.h"
#include "core/data_dir.h"
#include "core/outbox.h"
#include "kestrum/build_settings.h"
#include "platform/clock.h"
#include "platform/fakes/fake_clock.h"
#include "platform/random.h"
#include "support/env.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "support/test_clients.h"

namespace kestrum::sync {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr std::int64_t kSec = 1797278048;  // 2026-12-14T19:54:08Z
platform::FakeClock g_clock;
void set_wall(std::int64_t sec, std::uint32_t nsec) { g_clock.set_wall(platform::WallTime{sec, nsec}); }
void next_nanosecond() { g_clock.advance(std::chrono::nanoseconds(1)); }

bool counting_random(std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
  return true;
}
bool failing_random(std::span<std::uint8_t>) { return false; }

std::vector<std::string> crash_names() {
  std::vector<std::string> names;
  for (const auto& p : list_crash_files()) names.push_back(p.filename().string());
  return names;
}

// Keeps the panic hook chain of the test program as it was.
class HookScope {
 public:
  HookScope() : saved_(core::take_panic_hook()) { core::set_panic_hook(saved_); }
  ~HookScope() {
    (void)core::take_panic_hook();
    core::set_panic_hook(saved_);
  }

 private:
  core::PanicHook saved_;
};

// ---- scrubbing ---------------------------------------------------------------------------------

TEST(ScrubCrashText, Words) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"contact bob@example.com now", "contact [email] now"},
      {"bob@example.com,", "[email]"},
      {"user@host stays", "user@host stays"},  // no "."
      {"see https://app.kestrum.example/api/x?y=1 ok", "see https://app.kestrum.example/\u2026 ok"},
      {"https://app.kestrum.example?token=abc", "https://app.kestrum.example/\u2026"},
      {"ftp://files.example#frag", "ftp://files.example/\u2026"},
      {"https://app.kestrum.example", "https://app.kestrum.example"},  // no path: left whole
      {"(https://a.example/c)", "(https://a.example/\u2026"},
      {"https://h.example/p@q.example", "https://h.example/\u2026"},
      // Credentials in a web address never survive.
      {"https://bob:hunter2@app.kestrum.example/api", "https://app.kestrum.example/\u2026"},
      {"https://bob:hunter2@app.kestrum.example", "https://app.kestrum.example"},
      {"https://bob@app.kestrum.example?x", "https://app.kestrum.example/\u2026"},
      {"postgres://u:p@w@db.example:5432", "postgres://db.example:5432"},
      {"line one\nline two  x\t", "line one\nline two  x\t"},  // white space stays as it is
      {"a\u00A0b@c.example\u3000https://h.example/p\u2028end", "a\u00A0[email]\u3000https://h.example/\u2026\u2028end"},
      {"\xFF\xFEoops", "\uFFFD\uFFFDoops"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_crash_text(c.in), c.out) << c.in;
  EXPECT_EQ(scrub_emails("bob@example.com"), "[email]");
  EXPECT_EQ(scrub_emails("plain"), "plain");
}

TEST(ScrubCrashText, CutToAThousandCharactersAfterScrubbing) {
  EXPECT_EQ(scrub_crash_text(std::string(2500, 'a')), std::string(1000, 'a'));
  std::string accents;
  for (int i = 0; i < 1500; ++i) accents += "\u00E9";
  EXPECT_EQ(scrub_crash_text(accents).size(), 2000u);  // 1000 characters of two bytes
  std::string emails;
  for (int i = 0; i < 300; ++i) emails += "bob@example.com ";
  std::string want;
  for (int i = 0; i < 125; ++i) want += "[email] ";  // 8 characters each
  EXPECT_EQ(scrub_crash_text(emails), want);
}

// ---- events and crash files --------------------------------------------------------------------

class CrashFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_wall(kSec, 123456700);
    fixed_clock.emplace(g_clock);
    platform::set_random_source_for_testing(&counting_random);
  }
  void TearDown() override {
    fixed_clock.reset();
    platform::set_random_source_for_testing(nullptr);
  }

  std::optional<platform::ScopedDefaultClock> fixed_clock;
  test::TempHome home;
};

TEST_F(CrashFileTest, EventBytes) {
  const std::string os(platform::os_word());
  CrashEvent ui = build_crash_event("ui-error", "failed for bob@example.com at https://u:p@app.example/x?y",
                                    std::nullopt, "desktop-ui", nlohmann::json{{"stack", nullptr}});
  EXPECT_EQ(ui.dump(),
            R"({"environment":"production","event_id":"000102030405060708090a0b0c0d0e0f",)"
            R"("exception":{"stacktrace":[],"type":"ui-error","value":"failed for [email] at https://app.example/…"},)"
            R"("extra":{"details":{"stack":null},"location":null},"level":"error",)"
            R"("message":"failed for [email] at https://app.example/…","platform":"native","release":"0.3.11",)"
            R"("sdk":{"name":"kestrum-desktop","version":"0.3.11"},)"
            R"("tags":{"arch":"x86_64","os":")" + os + R"(","surface":"desktop-ui"},)"
            R"("timestamp":"2026-12-14T19:54:08.123456700+00:00"})");

  // A panic is fatal; the location and details go in as given. Without a random source the id
  // is the time in nanoseconds, little-endian.
  platform::set_random_source_for_testing(&failing_random);
  set_wall(g_clock.wall_now().sec, 0);
  CrashEvent panic_event = build_crash_event("panic", "boom", "src/a.cpp:12", "agent", nlohmann::json{{"thread", "main"}});
  EXPECT_EQ(panic_event["level"], "fatal");
  EXPECT_EQ(panic_event["event_id"], "00c0a5bddc36f1180000000000000000");
  EXPECT_EQ(panic_event["extra"].dump(), R"({"details":{"thread":"main"},"location":"src/a.cpp:12"})");
  EXPECT_EQ(panic_event["tags"]["surface"], "agent");
  EXPECT_EQ(panic_event["timestamp"], "2026-12-14T19:54:08+00:00");
}

TEST_F(CrashFileTest, WrittenUnderItsNameAndCappedAtFive) {
  write_crash_file(build_crash_event("ui-error", "x", std::nullopt, "desktop-ui", nullptr));
  EXPECT_THAT(crash_names(), ElementsAre("crash-1797278048123456700.json"));
  const std::string bytes = test::read_file(home.data_dir() / "crash-1797278048123456700.json");
  EXPECT_EQ(nlohmann::json::parse(bytes)["message"], "x");
  EXPECT_EQ(bytes.find(' '), std::string::npos);  // compact
  if (test::kHasPermissionBits) {
    EXPECT_EQ(std::filesystem::status(home.data_dir() / "crash-1797278048123456700.json").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // Five present: the oldest goes first, five remain. Seven present: three go.
  for (std::size_t present : {5u, 7u}) {
    for (const auto& p : list_crash_files()) std::filesystem::remove(p);
    for (std::size_t i = 0; i < present; ++i) {
      home.write(".config/kestrum/crash-17972780000000000" + std::to_string(10 + i) + ".json", "{}");
    }
    write_crash_file(build_crash_event("panic", "y", std::nullopt, "desktop", nullptr));
    std::vector<std::string> names = crash_names();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names.front(), "crash-17972780000000000" + std::to_string(10 + present - 4) + ".json");
    EXPECT_EQ(names.back(), "crash-1797278048123456700.json");
  }

  // Before 1970 the clock reads as 0.
  set_wall(-1, g_clock.wall_now().nsec);
  write_crash_file(build_crash_event("panic", "z", std::nullopt, "desktop", nullptr));
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "crash-0.json"));
}

TEST_F(CrashFileTest, WhatCountsAsACrashFile) {
  for (std::string_view name : {"crash-1.json", "crash-.json", "crash-1.json.tmp", "Crash-1.json", "crash-1.txt",
                                "crash.json", "xcrash-1.json"}) {
    home.write(".config/kestrum/" + std::string(name), "{}");
  }
#ifndef _WIN32  // a name that is not text (Windows names are UTF-16, always text)
  home.write(".config/kestrum/crash-\xFF.json", "{}");
#endif
  EXPECT_THAT(crash_names(), ElementsAre("crash-.json", "crash-1.json"));
  EXPECT_TRUE(crash_file_entries(home.path() / "missing").empty());
}

TEST_F(CrashFileTest, ADataFolderThatIsNotAFolderIsIgnored) {
  home.write(".config/kestrum", "not a folder");
  write_crash_file(build_crash_event("panic", "x", std::nullopt, "desktop", nullptr));
  EXPECT_TRUE(list_crash_files().empty());
  EXPECT_EQ(test::read_file(home.data_dir()), "not a folder");
}

// ---- the panic hook ----------------------------------------------------------------------------

struct Recorder {
  std::atomic<int> calls{0};
  std::atomic<bool> crash_file_seen{false};
  std::atomic<bool> spill_file_seen{false};
};

core::PanicHook recording_hook(const std::shared_ptr<Recorder>& rec) {
  return [rec](const core::PanicInfo&) {
    ++rec->calls;
    rec->crash_file_seen = !list_crash_files().empty();
    rec->spill_file_seen = std::filesystem::exists(core::data_dir() / "pending-upload.json");
  };
}

nlohmann::json only_crash_file() {
  std::vector<std::filesystem::path> files = list_crash_files();
  EXPECT_EQ(files.size(), 1u);
  if (files.empty()) return nullptr;
  nlohmann::json event = nlohmann::json::parse(test::read_file(files[0]));
  std::filesystem::remove(files[0]);
  return event;
}

TEST_F(CrashFileTest, PanicOnAWorkerThreadWritesAScrubbedCrashFile) {
  HookScope scope;
  auto rec = std::make_shared<Recorder>();
  core::set_panic_hook(crash_panic_hook("desktop", recording_hook(rec)));

  std::atomic<unsigned> line{0};
  Result<core::WorkerThread> named = core::spawn_thread(
      [&] { line = __LINE__; core::panic("upload of bob@example.com to https://bob:pw@app.example/api/ingest failed"); },
      core::ThreadOptions{"uploader"});
  ASSERT_TRUE(named);
  EXPECT_FALSE(named->join());  // ended by the panic
  nlohmann::json event = only_crash_file();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["exception"].dump(),
            R"({"stacktrace":[],"type":"panic","value":"upload of [email] to https://app.example/… failed"})");
  EXPECT_EQ(event["message"], "upload of [email] to https://app.example/… failed");
  EXPECT_EQ(event["extra"]["details"].dump(), R"({"thread":"uploader"})");
  EXPECT_EQ(event["extra"]["location"], std::string(__FILE__) + ":" + std::to_string(line.load()));
  EXPECT_EQ(event["tags"]["surface"], "desktop");
  EXPECT_EQ(event["tags"]["os"], std::string(platform::os_word()));
  EXPECT_EQ(event["release"], "0.3.11");
  // The hook it replaced ran after the file was there.
  EXPECT_EQ(rec->calls.load(), 1);
  EXPECT_TRUE(rec->crash_file_seen.load());

  // What escapes a thread's body is a panic too: an exception's text is the message, anything
  // else gives "panic". Unnamed threads report "unnamed".
  struct Case {
    std::function<void()> body;
    std::string_view message;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom at https://h.example/p"); }, "boom at https://h.example/\u2026"},
      {[] { throw 42; }, "panic"},
  };
  for (const Case& c : cases) {
    next_nanosecond();
    Result<core::WorkerThread> unnamed = core::spawn_thread(c.body);
    ASSERT_TRUE(unnamed);
    EXPECT_FALSE(unnamed->join());
    nlohmann::json e = only_crash_file();
    EXPECT_EQ(e["message"], c.message);
    EXPECT_EQ(e["extra"]["details"]["thread"], "unnamed");
  }

  // On the program's main thread.
  next_nanosecond();
  core::PanicInfo info;
  info.file = "src/app/main.cpp";
  info.line = 42;
  info.column = 7;
  core::run_panic_hook(info);  // no message
  nlohmann::json main_event = only_crash_file();
  EXPECT_EQ(main_event["message"], "panic");
  EXPECT_EQ(main_event["extra"]["details"]["thread"], "main");
  EXPECT_EQ(main_event["extra"]["location"], "src/app/main.cpp:42");
  EXPECT_EQ(rec->calls.load(), 4);
}

TEST_F(CrashFileTest, CrashHookRunsFirstThenTheSpillHook) {
  HookScope scope;
  auto rec = std::make_shared<Recorder>();
  core::SegmentBuffer segments = core::make_segment_buffer();
  core::AiSessionBuffer ai_sessions = core::make_ai_session_buffer();
  core::InFlightSlot slot = core::make_in_flight_slot();
  core::Segment seg;
  seg.start = "2026-12-14T19:54:00+00:00";
  seg.end = "2026-12-14T19:54:08+00:00";
  seg.app_name = "Code";
  core::push_segment(segments, seg);
  // Start-up order: the spill hook first, then the crash hook on top of it.
  core::set_panic_hook(recording_hook(rec));
  core::set_panic_hook(core::spill_panic_hook(segments, ai_sessions, slot, core::take_panic_hook()));
  core::set_panic_hook(crash_panic_hook("desktop", core::take_panic_hook()));

  // The panicking thread holds a buffer lock: no hook waits for it.
  Result<core::WorkerThread> worker = core::spawn_thread(
      [&] {
        std::lock_guard<core::OwnedMutex> hold(ai_sessions->mutex);
        core::panic("capture failed");
      },
      core::ThreadOptions{"capture"});
  ASSERT_TRUE(worker);
  EXPECT_FALSE(worker->join());

  EXPECT_EQ(rec->calls.load(), 1);
  EXPECT_TRUE(rec->crash_file_seen.load());
  EXPECT_TRUE(rec->spill_file_seen.load());
  nlohmann::json event = only_crash_file();
  EXPECT_EQ(event["message"], "capture failed");
  EXPECT_EQ(event["extra"]["details"]["thread"], "capture");
  EXPECT_THAT(test::read_file(home.data_dir() / "pending-upload.json"), HasSubstr(R"("appName":"Code")"));
}

// ---- the sender --------------------------------------------------------------------------------

class CrashSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::http_global_init());
    HttpClient::Options o = crash_client_options();
    client.emplace(test::test_client(o, 5s));
    o.max_body_bytes = 4096;
    // For the replies that never come: the shipped 10 s would only be slower.
    quick.emplace(test::test_client(o, 300ms));
    service = CrashService{server.url() + "/api/v1/events", "ksvc_crs0123456789abcdef0123456789abcdef"};
  }

  std::filesystem::path crash_file(std::string_view digits, std::string_view content) {
    return home.write(".config/kestrum/crash-" + std::string(digits) + ".json", content);
  }

  test::TempHome home;
  FakeServer server;
  std::optional<HttpClient> client;
  std::optional<HttpClient> quick;
  CrashService service;
};

TEST_F(CrashSenderTest, PostsEachFileAndDeletesWhatTheServiceAnswered) {
  const std::string contents[] = {R"({"event_id":"a","message":"one"})", R"({"event_id":"b","message":"two"})",
                                  R"({"event_id":"c","message":"three"})"};
  const std::vector<std::filesystem::path> files = {
      crash_file("1797278048000000001", contents[0]),
      crash_file("1797278048000000002", contents[1]),
      crash_file("1797278048000000003", contents[2]),
  };
  server.enqueue(Reply::json(201, R"({"id":"a"})"));
  server.enqueue(Reply::json(422, R"({"error":"bad"})"));
  server.enqueue(Reply::json(503, ""));
  send_pending_crashes(files, service, *client);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].target, "/api/v1/events");
    EXPECT_EQ(reqs[i].body, contents[i]);  // the file's bytes, unchanged
  }
  EXPECT_THAT(reqs[0].headers,
              UnorderedElementsAre(Pair("host", "127.0.0.1:" + std::to_string(server.port())), Pair("accept", "*/*"),
                                   Pair("authorization", "Bearer ksvc_crs0123456789abcdef0123456789abcdef"),
                                   Pair("content-type", "application/json"), Pair("content-length", "32")));
  EXPECT_THAT(crash_names(), ElementsAre("crash-1797278048000000003.json"));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "agent.log"));  // nothing is logged

  // A 5xx first: nothing is deleted and nothing more is sent.
  server.enqueue(Reply::with_status(503));
  send_pending_crashes(list_crash_files(), service, *client);
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_THAT(crash_names(), ElementsAre("crash-1797278048000000003.json"));
}

TEST_F(CrashSenderTest, StatusTable) {
  std::vector<std::pair<std::uint16_t, bool>> cases;  // status, deleted
  for (std::uint16_t s : {200, 201, 202, 204, 299, 400, 401, 403, 404, 408, 413, 422, 429, 499}) cases.push_back({s, true});
  for (std::uint16_t s : {101, 300, 301, 302, 304, 307, 308, 500, 502, 503, 504, 599}) cases.push_back({s, false});
  server.set_fallback(Reply::with_status(500));  // for the second file, when the pass gets there
  for (const auto& [status, deleted] : cases) {
    for (const auto& p : list_crash_files()) std::filesystem::remove(p);
    const std::filesystem::path first = crash_file("1", "{}");
    const std::filesystem::path second = crash_file("2", "{}");
    const bool no_body = status == 101 || status == 204 || status == 304;
    Reply reply = Reply::json(status, no_body ? "" : "{}").header("location", server.url() + "/elsewhere");
    reply.close = status == 101;
    server.enqueue(reply);
    const std::size_t before = server.request_count();
    send_pending_crashes({first, second}, service, *client);
    // Deleted files let the pass go on to the next one; anything else ends it there.
    EXPECT_EQ(server.request_count() - before, deleted ? 2u : 1u) << status;
    EXPECT_EQ(std::filesystem::exists(first), !deleted) << status;
    EXPECT_TRUE(std::filesystem::exists(second)) << status;
  }
}

TEST_F(CrashSenderTest, UnreadableFilesAreSkipped) {
  const std::filesystem::path gone = home.data_dir() / "crash-1.json";
  std::filesystem::create_directories(home.data_dir() / "crash-2.json");  // a folder cannot be read as a file
  const std::filesystem::path good = crash_file("3", R"({"event_id":"c"})");
  server.route("POST", "/api/v1/events", Reply::with_status(200));
  send_pending_crashes({gone, home.data_dir() / "crash-2.json", good}, service, *client);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"event_id":"c"})");
  EXPECT_FALSE(std::filesystem::exists(good));
}

TEST_F(CrashSenderTest, NoReplyOrABrokenOneEndsThePass) {
  const std::string huge(64 * 1024, 'x');
  Reply interim_only = Reply::with_status(103);
  interim_only.close = true;
  Reply interim_then_created = Reply::json(201, "{}");
  interim_then_created.interim = {100, 103};
  struct Case {
    std::string_view what;
    Reply reply;
    bool deleted;
  };
  const Case cases[] = {
      {"never answers", Reply::hang(), false},
      {"answers past the timeout", Reply::json(200, "{}").after(2s), false},
      {"closes without a word", Reply::drop(), false},
      {"not HTTP", Reply::raw("SSH-2.0-OpenSSH\r\n"), false},
      {"head cut off", Reply::raw("HTTP/1.1 200 OK\r\nContent-Len"), false},
      {"interim reply only", interim_only, false},
      {"interim replies first", interim_then_created, true},
      {"empty body", Reply::with_status(200), true},
      {"not JSON", Reply::json(200, "<html>"), true},
      {"huge 200", Reply::json(200, huge), true},
      {"huge 502", Reply::json(502, huge), false},
      {"201 cut mid-body", Reply::json(201, R"({"id":"abc"})").cut_body_at(3), true},
      {"503 cut mid-body", Reply::json(503, R"({"e":"busy"})").cut_body_at(3), false},
      {"200 body stalls", Reply::json(200, R"({"id":"abc"})").stall_body_at(3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    FakeServer own;  // no case meets a connection another one left behind
    own.enqueue(c.reply);
    const std::filesystem::path first = crash_file("1", "{}");
    const std::filesystem::path second = crash_file("2", "{}");
    CrashService to_own{own.url() + "/api/v1/events", service.token};
    send_pending_crashes({first, second}, to_own, *quick);
    EXPECT_EQ(std::filesystem::exists(first), !c.deleted);
    if (!c.deleted) {
      EXPECT_EQ(own.request_count(), 1u);
      EXPECT_TRUE(std::filesystem::exists(second));
    }
    for (const auto& p : list_crash_files()) std::filesystem::remove(p);
  }

  // Nothing listens.
  server.stop();
  const std::filesystem::path waiting = crash_file("3", "{}");
  send_pending_crashes({waiting}, service, *quick);
  EXPECT_TRUE(std::filesystem::exists(waiting));
  // A service URL that cannot be used, or a token that would break the header, sends nothing.
  for (const CrashService& bad : {CrashService{"", service.token}, CrashService{"ftp://h/api/v1/events", service.token},
                                  CrashService{service.url, "tok\r\nx-injected: 1"}}) {
    send_pending_crashes({waiting}, bad, *quick);
    EXPECT_TRUE(std::filesystem::exists(waiting));
  }
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "agent.log"));
}

TEST_F(CrashSenderTest, StartCrashSender) {
  // No crash files: no thread, nothing sent.
  server.route("POST", "/api/v1/events", Reply::with_status(200));
  EXPECT_FALSE(start_crash_sender(service).has_value());

  crash_file("1797278048000000001", R"({"n":1})");
  crash_file("1797278048000000002", R"({"n":2})");
  // Sending off: the files stay.
  EXPECT_FALSE(start_crash_sender(std::nullopt).has_value());
  EXPECT_EQ(crash_names().size(), 2u);
  if (!built_in_crash_service()) {
    EXPECT_FALSE(start_crash_sender().has_value());
  }
  EXPECT_EQ(server.request_count(), 0u);

  // A thread of its own sends them, oldest first, with the shipped client.
  std::optional<core::WorkerThread> sender = start_crash_sender(service);
  ASSERT_TRUE(sender.has_value());
  EXPECT_TRUE(sender->join());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"n":1})");
  EXPECT_EQ(reqs[1].body, R"({"n":2})");
  EXPECT_TRUE(crash_names().empty());
}

TEST(CrashService, OffUnlessBothBuildSettingsAreSet) {
  std::optional<CrashService> built_in = built_in_crash_service();
  EXPECT_EQ(built_in.has_value(), !build::kCrashServiceUrl.empty() && !build::kCrashServiceToken.empty());
  HttpClient::Options o = crash_client_options();
  EXPECT_EQ(o.timeout, 10s);
  EXPECT_TRUE(o.default_headers.empty());
  EXPECT_FALSE(o.follow_redirects);
}

}  // namespace
}  // namespace kestrum::sync
