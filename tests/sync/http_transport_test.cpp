// The platform HTTP transport against the fake server over loopback: what goes on the wire, the
// URL and header rules, failure kinds, redirects, replies of every shape.
#include "platform/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_server.h"

namespace kestrum::platform {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class HttpTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(http_global_init());
    auto t = make_http_transport();
    ASSERT_TRUE(t) << t.error_text();
    transport = *t;
  }

  HttpRequest request(std::string method, std::string path, std::string body = {}) const {
    HttpRequest r;
    r.method = std::move(method);
    r.url = server.url() + path;
    r.body = std::move(body);
    r.timeout = 2s;
    return r;
  }

  FakeServer server;
  std::shared_ptr<HttpTransport> transport;
};

TEST_F(HttpTransportTest, GlobalInitMayBeCalledAgain) {
  EXPECT_TRUE(http_global_init());
  EXPECT_TRUE(http_global_init());
}

TEST_F(HttpTransportTest, SendsExactlyTheGivenHeadersAndBody) {
  HttpRequest post = request("POST", "/api/ingest?x=1", R"({"a":1})");
  post.headers = {{"content-type", "application/json", false},
                  {"authorization", "Bearer tok", true},
                  {"x-empty", "", false},
                  {"x-tab-and-high-bytes", "a\tb \xC3\xA9", false}};
  HttpResult r = transport->send(post);
  ASSERT_TRUE(r) << r.failure().text;

  HttpResult get = transport->send(request("GET", "/api/desktop/session?since=5"));
  ASSERT_TRUE(get);
  HttpResult put = transport->send(request("PUT", "/upload", "jpeg"));
  ASSERT_TRUE(put);
  HttpResult empty_post = transport->send(request("POST", "/empty"));
  ASSERT_TRUE(empty_post);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/ingest?x=1");
  EXPECT_EQ(reqs[0].version, "HTTP/1.1");
  EXPECT_THAT(reqs[0].headers, UnorderedElementsAre(Pair("host", host), Pair("accept", "*/*"),
                                                    Pair("content-type", "application/json"),
                                                    Pair("authorization", "Bearer tok"), Pair("x-empty", ""),
                                                    Pair("x-tab-and-high-bytes", "a\tb \xC3\xA9"),
                                                    Pair("content-length", "7")));
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_FALSE(reqs[0].chunked);

  // No body, no body headers; a body never gets a content type of curl's choosing.
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/api/desktop/session?since=5");
  EXPECT_THAT(reqs[1].headers, UnorderedElementsAre(Pair("host", host), Pair("accept", "*/*")));
  EXPECT_EQ(reqs[2].method, "PUT");
  EXPECT_THAT(reqs[2].headers, UnorderedElementsAre(Pair("host", host), Pair("accept", "*/*"),
                                                    Pair("content-length", "4")));
  EXPECT_EQ(reqs[2].body, "jpeg");
  EXPECT_EQ(reqs[3].method, "POST");
  EXPECT_EQ(reqs[3].header("content-length") ? *reqs[3].header("content-length") : "", "0");
  EXPECT_EQ(reqs[3].header("content-type"), nullptr);
}

TEST_F(HttpTransportTest, RefusesUrlsWithoutHttpSchemeOrHostAndNeverGuesses) {
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  const std::string cases[] = {
      hostport + "/api/ingest",  // curl alone would guess http:// and reach the server
      "//" + hostport + "/api/ingest",
      "localhost:" + std::to_string(server.port()) + "/api/ingest",
      "ftp://" + hostport + "/",
      "file:///etc/hostname",
      "gopher://" + hostport + "/",
      "http://",
      "",
      "http://" + hostport + "/api\r\nx-injected: 1",
      "http://" + hostport + "/api\nx",
      "http://" + hostport + std::string("/a\0b", 4),
      "http://" + hostport + "/a b",
      "http://" + hostport + "/\x7F",
      " http://" + hostport + "/",
  };
  for (const std::string& url : cases) {
    HttpRequest r = request("GET", "");
    r.url = url;
    HttpResult res = transport->send(r);
    ASSERT_FALSE(res) << url;
    EXPECT_EQ(res.failure().kind, HttpFailureKind::kBadUrl) << url;
  }
  EXPECT_EQ(server.connection_count(), 0u);

  HttpRequest upper = request("GET", "/ok");
  upper.url = "HTTP://" + hostport + "/ok";
  EXPECT_TRUE(transport->send(upper));
}

TEST_F(HttpTransportTest, RefusesHeaderValuesWithControlBytesBeforeConnecting) {
  const std::string bad_values[] = {
      "tok\r\nx-injected: 1", "tok\n", "tok\r", std::string("tok\0x", 5), "\x01", "tok\x1F", "tok\x7F",
  };
  for (const std::string& v : bad_values) {
    HttpRequest r = request("GET", "/x");
    r.headers = {{"authorization", "Bearer " + v, true}};
    HttpResult res = transport->send(r);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.failure().kind, HttpFailureKind::kOther);
    EXPECT_EQ(res.failure().text, "invalid header value");  // the secret is never quoted
  }
  for (const std::string name : {"", "bad name", "x:y", "x\r\ny"}) {
    HttpRequest r = request("GET", "/x");
    r.headers = {{name, "v", false}};
    EXPECT_FALSE(transport->send(r)) << name;
  }
  HttpRequest bad_method = request("GE T", "/x");
  EXPECT_FALSE(transport->send(bad_method));
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(HttpTransportTest, FailureKinds) {
  server.route("GET", "/hang", Reply::hang());
  server.route("GET", "/slow", Reply::with_status(200, "late").after(5s));
  server.route("GET", "/drop", Reply::drop());
  server.route("GET", "/garbage", Reply::raw("this is not http\r\n\r\n"));
  struct Case {
    std::string path;
    HttpFailureKind kind;
  };
  const Case cases[] = {
      {"/hang", HttpFailureKind::kTimeout},
      {"/slow", HttpFailureKind::kTimeout},
      {"/drop", HttpFailureKind::kOther},
      {"/garbage", HttpFailureKind::kOther},
  };
  for (const Case& c : cases) {
    HttpRequest r = request("GET", c.path);
    if (c.kind == HttpFailureKind::kTimeout) r.timeout = 300ms;
    HttpResult res = transport->send(r);
    ASSERT_FALSE(res) << c.path;
    EXPECT_EQ(res.failure().kind, c.kind) << c.path << ": " << res.failure().text;
    EXPECT_FALSE(res.failure().head.has_value()) << c.path;
  }

  HttpRequest connect = request("GET", "/x");
  connect.connect_timeout = 300ms;
  server.stop();  // the port now refuses connections
  HttpResult refused = transport->send(connect);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().kind, HttpFailureKind::kConnect);
}

TEST_F(HttpTransportTest, BodyFailuresKeepTheHead) {
  const std::string big(64 * 1024, 'x');
  server.route("GET", "/huge", Reply::with_status(200, big).header("x-kestrum-update", "required"));
  server.route("GET", "/huge-chunked", [&] {
    Reply r = Reply::with_status(500, big);
    r.chunked = true;
    return r;
  }());
  server.route("GET", "/cut", Reply::json(200, R"({"commands":[]})").cut_body_at(5));
  server.route("GET", "/stall", Reply::json(200, R"({"commands":[]})").stall_body_at(5));
  struct Case {
    std::string path;
    HttpFailureKind kind;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"/huge", HttpFailureKind::kTooLarge, 200},
      {"/huge-chunked", HttpFailureKind::kTooLarge, 500},
      {"/cut", HttpFailureKind::kOther, 200},
      {"/stall", HttpFailureKind::kTimeout, 200},
  };
  for (const Case& c : cases) {
    HttpRequest r = request("GET", c.path);
    if (c.kind == HttpFailureKind::kTimeout) r.timeout = 300ms;
    r.max_body_bytes = 1000;
    HttpResult res = transport->send(r);
    ASSERT_FALSE(res) << c.path;
    EXPECT_EQ(res.failure().kind, c.kind) << c.path << ": " << res.failure().text;
    ASSERT_TRUE(res.failure().head.has_value()) << c.path;
    EXPECT_EQ(res.failure().head->status, c.status);
    EXPECT_FALSE(res.failure().head->body_complete);
    EXPECT_LE(res.failure().head->body.size(), 1000u);
  }

  HttpRequest exact = request("GET", "/huge");
  exact.max_body_bytes = big.size();
  HttpResult whole = transport->send(exact);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.value().body, big);
  EXPECT_TRUE(whole.value().body_complete);
}

TEST_F(HttpTransportTest, RepliesOfEveryShape) {
  server.route("GET", "/headers", Reply::with_status(200, "ok")
                                      .header("X-Kestrum-Update", "first")
                                      .header("x-kestrum-update", "second")
                                      .header("X-Spaced", "  padded value\t"));
  Reply chunked = Reply::json(201, R"({"projects":[]})");
  chunked.chunked = true;
  server.route("GET", "/chunked", chunked);
  Reply interim = Reply::with_status(202, "after hints").header("x-final", "1");
  interim.interim = {100, 103};
  server.route("GET", "/interim", interim);
  server.route("GET", "/no-content", Reply::with_status(204));
  server.route("GET", "/moved", Reply::with_status(302).header("location", "/target"));
  server.route("GET", "/target", Reply::with_status(200, "target"));

  HttpResult h = transport->send(request("GET", "/headers"));
  ASSERT_TRUE(h);
  EXPECT_EQ(*h.value().header("x-kestrum-update"), "first");
  EXPECT_EQ(*h.value().header("x-spaced"), "padded value");
  EXPECT_EQ(h.value().header("X-Spaced"), nullptr);  // names are stored in lower case

  HttpResult c = transport->send(request("GET", "/chunked"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c.value().status, 201);
  EXPECT_EQ(c.value().body, R"({"projects":[]})");

  HttpResult i = transport->send(request("GET", "/interim"));
  ASSERT_TRUE(i);
  EXPECT_EQ(i.value().status, 202);
  EXPECT_EQ(i.value().body, "after hints");
  ASSERT_NE(i.value().header("x-final"), nullptr);

  HttpResult n = transport->send(request("GET", "/no-content"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n.value().status, 204);
  EXPECT_EQ(n.value().body, "");

  // A 3xx is a status like any other unless the request asks to follow it.
  HttpResult m = transport->send(request("GET", "/moved"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m.value().status, 302);
  EXPECT_EQ(server.request_count(), 5u);
  HttpRequest follow = request("GET", "/moved");
  follow.follow_redirects = true;
  follow.redirect_schemes = "http";
  HttpResult f = transport->send(follow);
  ASSERT_TRUE(f);
  EXPECT_EQ(f.value().status, 200);
  EXPECT_EQ(f.value().body, "target");
  // Only the schemes the request names are followed.
  follow.redirect_schemes = "https";
  EXPECT_FALSE(transport->send(follow));
}

TEST_F(HttpTransportTest, ReusesConnectionsAndServesThreadsAtOnce) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(transport->send(request("GET", "/x")));
  EXPECT_EQ(server.connection_count(), 1u);

  server.route("POST", "/p", Reply::with_status(200, "").after(50ms));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      if (transport->send(request("POST", "/p", std::to_string(i)))) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 6);
  std::vector<std::string> bodies;
  for (const auto& r : server.requests()) {
    if (r.method == "POST") bodies.push_back(r.body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_THAT(bodies, ElementsAre("0", "1", "2", "3", "4", "5"));
}

}  // namespace
}  // namespace kestrum::platform
