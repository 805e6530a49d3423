// The fake server itself, spoken to with raw bytes: request framing a real client may use
// (chunked bodies, pipelined keep-alive requests, Expect: 100-continue) and the plan's order.
#include "support/fake_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace kestrum::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(FakeServer, ReadsChunkedAndContentLengthBodiesOnOneConnection) {
  FakeServer server;
  server.route("POST", "/api/ingest", Reply::json(200, "{}"));
  const std::string reply = raw_exchange(server.port(),
                                         "POST /api/ingest?a=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                         "4;ext=1\r\n{\"a\"\r\nA\r\n:123456789\r\n0\r\nx-trailer: t\r\n\r\n"
                                         "POST /api/ingest HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                                         "Connection: close\r\n\r\n{}");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(reply.substr(1), HasSubstr("HTTP/1.1 200 OK\r\n"));  // both answered
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/ingest?a=1");
  EXPECT_EQ(reqs[0].path(), "/api/ingest");
  EXPECT_TRUE(reqs[0].chunked);
  EXPECT_EQ(reqs[0].body, "{\"a\":123456789");
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(*reqs[1].header("connection"), "close");
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(FakeServer, AnswersExpectContinueBeforeTheBody) {
  FakeServer server;
  const std::string reply = raw_exchange(
      server.port(), "PUT /u HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_THAT(reply, StartsWith("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n"));
  EXPECT_EQ(server.requests().at(0).body, "abc");
}

TEST(FakeServer, QueueFirstThenRoutesThenFallback) {
  FakeServer server;
  server.route("GET", "/r", Reply::with_status(201, "route"));
  server.enqueue(Reply::with_status(503, "queued"));
  server.set_fallback(Reply::with_status(418, "fallback"));
  auto status_of = [&](std::string_view target) {
    std::string req = "GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    return raw_exchange(server.port(), req).substr(0, 12);
  };
  EXPECT_EQ(status_of("/other"), "HTTP/1.1 503");
  EXPECT_EQ(status_of("/r?q=1"), "HTTP/1.1 201");
  EXPECT_EQ(status_of("/r"), "HTTP/1.1 201");
  EXPECT_EQ(status_of("/other"), "HTTP/1.1 418");
}

TEST(FakeServer, StopEndsHungAndDelayedConnections) {
  auto server = std::make_unique<FakeServer>();
  server->enqueue(Reply::hang());
  server->enqueue(Reply::with_status(200).after(1h));
  std::string hung, delayed;
  std::thread a([&] { hung = raw_exchange(server->port(), "GET / HTTP/1.1\r\n\r\n", 60s); });
  ASSERT_TRUE(server->wait_for_requests(1, 10s));
  std::thread b([&] { delayed = raw_exchange(server->port(), "GET / HTTP/1.1\r\n\r\n", 60s); });
  ASSERT_TRUE(server->wait_for_requests(2, 10s));
  server->stop();
  a.join();
  b.join();
  EXPECT_EQ(hung, "");
  EXPECT_EQ(delayed, "");
  EXPECT_EQ(server->request_count(), 2u);  // records outlive stop()
}

}  // namespace
}  // namespace kestrum::test
