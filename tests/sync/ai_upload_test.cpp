// The AI-session upload against the fake server (chunks, statuses, rejected-chunk files, what stays
// in the buffer, the outcome).
#include "sync/ai_upload.h"

#include <gtest/gtest.h>

#include "core/outbox.h"
#include "support/fake_server.h"
#include "support/subprocess.h"
#include "support/records.h"
#include "support/temp_home.h"
#include "support/test_clients.h"

namespace kestrum::sync {
namespace {

namespace fs = std::filesystem;
using kestrum::test::FakeServer;
using kestrum::test::Reply;
using kestrum::test::session_records;

std::vector<fs::path> rejected_files(const fs::path& dir) {
  std::vector<fs::path> out = *rejected_file_entries(dir);
  std::sort(out.begin(), out.end());
  return out;
}

class AiUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.server_url = server_.url() + "///";
    config_.device_token = "tok";
  }
  UploadOutcome upload(std::vector<core::AiSessionOut>& buffer) { return upload_ai_sessions(client_, config_, buffer); }

  kestrum::test::ScopedClientKind kind_;  // as in the headless program
  kestrum::test::TempHome home_;
  FakeServer server_;
  Result<HttpClient> client_ = kestrum::test::test_upload_client();
  core::Config config_;
};

TEST_F(AiUpload, EmptyBufferSendsNothing) {
  std::vector<core::AiSessionOut> buffer;
  EXPECT_EQ(upload(buffer), UploadOutcome::kDone);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(fs::exists(home_.data_dir() / "agent.log"));
}

TEST_F(AiUpload, ChunksOfAThousand) {
  server_.route("POST", "/api/ingest", Reply::json(200, "{}"));
  const std::vector<core::AiSessionOut> all = session_records(2500);
  std::vector<core::AiSessionOut> buffer = all;
  EXPECT_EQ(upload(buffer), UploadOutcome::kDone);
  EXPECT_TRUE(buffer.empty());
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const std::span<const core::AiSessionOut> span(all);
  EXPECT_EQ(reqs[0].body, test::ingest_body(span.subspan(0, 1000)));
  EXPECT_EQ(reqs[1].body, test::ingest_body(span.subspan(1000, 1000)));
  EXPECT_EQ(reqs[2].body, test::ingest_body(span.subspan(2000, 500)));
  for (const auto& r : reqs) {
    EXPECT_EQ(r.target, "/api/ingest");
    EXPECT_EQ(*r.header("authorization"), "Bearer tok");
    EXPECT_EQ(*r.header("x-kestrum-client"), "agent/0.3.10");
  }
}

TEST_F(AiUpload, RetryableFailureKeepsTheRest) {
  const std::vector<core::AiSessionOut> all = session_records(2500);
  std::vector<core::AiSessionOut> buffer = all;
  server_.enqueue(Reply::json(200, "{}"));
  server_.enqueue(Reply::with_status(503).header("x-kestrum-update", "required"));
  update_required_flag = false;
  EXPECT_EQ(upload(buffer), UploadOutcome::kRetry);
  EXPECT_TRUE(update_required_flag);
  update_required_flag = false;
  ASSERT_EQ(buffer.size(), 1500u);
  EXPECT_EQ(buffer.front().external_id, "s1000");
  EXPECT_EQ(kestrum::test::log_messages(home_),
            "upload incomplete, 1500 session(s) kept for retry: Retryable(\"ingest returned 503\")\n");
}

TEST_F(AiUpload, StatusClasses) {
  struct Case {
    std::uint16_t status;
    UploadOutcome outcome;
    std::size_t left;
  };
  const Case cases[] = {
      {200, UploadOutcome::kDone, 0}, {204, UploadOutcome::kDone, 0},   {404, UploadOutcome::kDone, 0},
      {409, UploadOutcome::kDone, 0}, {413, UploadOutcome::kDone, 0},   {408, UploadOutcome::kRetry, 3},
      {429, UploadOutcome::kRetry, 3},
      {500, UploadOutcome::kRetry, 3}, {302, UploadOutcome::kRetry, 3}, {401, UploadOutcome::kAuthFailed, 3},
  };
  for (const Case& c : cases) {
    server_.enqueue(Reply::with_status(c.status));
    std::vector<core::AiSessionOut> buffer = session_records(3);
    EXPECT_EQ(upload(buffer), c.outcome) << c.status;
    EXPECT_EQ(buffer.size(), c.left) << c.status;
  }
  EXPECT_EQ(kestrum::test::log_messages(home_),
            "server rejected a chunk with 404: 0 segments / 3 sessions dumped to rejected file\n"
            "server rejected a chunk with 409: 0 segments / 3 sessions dumped to rejected file\n"
            "server rejected a chunk with 413: 0 segments / 3 sessions dumped to rejected file\n"
            "upload incomplete, 3 session(s) kept for retry: Retryable(\"ingest returned 408\")\n"
            "upload incomplete, 3 session(s) kept for retry: Retryable(\"ingest returned 429\")\n"
            "upload incomplete, 3 session(s) kept for retry: Retryable(\"ingest returned 500\")\n"
            "upload incomplete, 3 session(s) kept for retry: Retryable(\"ingest returned 302\")\n"
            "device token rejected (401) — uploads paused; re-pair with `kestrum-agent pair`\n");
}

TEST_F(AiUpload, AuthFailureLeavesTheBufferAsItWas) {
  std::vector<core::AiSessionOut> buffer = session_records(2500);
  server_.enqueue(Reply::json(200, "{}"));
  server_.enqueue(Reply::with_status(401));
  EXPECT_EQ(upload(buffer), UploadOutcome::kAuthFailed);
  EXPECT_EQ(buffer, session_records(2500));
}

TEST_F(AiUpload, RejectedChunkGoesToAFileAndTheRestGoesOn) {
  // Six older files: the two oldest go, five remain with the new one.
  const fs::path dir = home_.data_dir();
  for (int i = 0; i < 6; ++i) home_.write(".config/kestrum/rejected-100000000" + std::to_string(i) + "-400.json", "{}");
  server_.enqueue(Reply::with_status(422));
  server_.route("POST", "/api/ingest", Reply::json(200, "{}"));
  const std::vector<core::AiSessionOut> all = session_records(2500);
  std::vector<core::AiSessionOut> buffer = all;
  EXPECT_EQ(upload(buffer), UploadOutcome::kDone);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(server_.request_count(), 3u);
  const std::vector<fs::path> files = rejected_files(dir);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].filename(), "rejected-1000000002-400.json");
  const fs::path dumped = files.back();
  EXPECT_TRUE(dumped.filename().string().ends_with("-422.json")) << dumped;
  std::string expected = "{\"status\":422," + test::ingest_body(std::span<const core::AiSessionOut>(all).subspan(0, 1000)).substr(1);
  EXPECT_EQ(kestrum::test::read_file(dumped), expected);
  EXPECT_EQ(kestrum::test::log_messages(home_),
            "server rejected a chunk with 422: 0 segments / 1000 sessions dumped to rejected file\n");
}

TEST_F(AiUpload, TransportFailureAndDebugForm) {
  server_.enqueue(Reply::hang());  // no answer: the client's time limit
  std::vector<core::AiSessionOut> hung = session_records(2);
  EXPECT_EQ(upload(hung), UploadOutcome::kRetry);
  EXPECT_EQ(hung.size(), 2u);
  server_.stop();
  std::vector<core::AiSessionOut> buffer = session_records(2);
  EXPECT_EQ(upload(buffer), UploadOutcome::kRetry);
  EXPECT_EQ(buffer.size(), 2u);
  const std::vector<std::string> lines = kestrum::test::split_lines(kestrum::test::log_messages(home_));
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("upload incomplete, 2 session(s) kept for retry: Retryable(\"")) << line;
  }

  EXPECT_EQ(upload_error_debug(UploadError::auth_failed()), "AuthFailed");
  EXPECT_EQ(upload_error_debug(UploadError::retryable("a\\b\"c\td\r\ne\x01\x7f\u0085\xc3\xa9")),
            "Retryable(\"a\\\\b\\\"c\\td\\r\\ne\\u{1}\\u{7f}\\u{85}\xc3\xa9\")");
  EXPECT_EQ(upload_error_debug(UploadError::retryable(std::string("x\0y", 3))), "Retryable(\"x\\0y\")");
}

}  // namespace
}  // namespace kestrum::sync
