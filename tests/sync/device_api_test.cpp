// The device-API client against the fake server over loopback: client identification, the
// process-wide clients, the request bytes, every status row, the update header and bad input.
#include "sync/device_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

#include "core/server_records.h"
#include "support/fake_server.h"
#include "support/test_clients.h"

namespace kestrum::sync {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::Reply;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// ---- client identification ------------------------------------------------------------------

TEST(ClientKind, VersionAndHeaderValueFollowTheKind) {
  struct Case {
    std::optional<std::string_view> kind;
    std::string_view version;
    std::string_view header;
  };
  const Case cases[] = {
      {std::nullopt, "0.3.11", "desktop/0.3.11"},
      {"desktop", "0.3.11", "desktop/0.3.11"},
      {"agent", "0.3.10", "agent/0.3.10"},
      {"Agent", "0.3.11", "Agent/0.3.11"},
      {"agent ", "0.3.11", "agent /0.3.11"},
      {"headless", "0.3.11", "headless/0.3.11"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client_version_for(c.kind), c.version);
    EXPECT_EQ(client_header_value_for(c.kind), c.header);
  }
  // Nothing in this test program sets the process-wide kind.
  EXPECT_EQ(client_kind(), "desktop");
  EXPECT_EQ(client_header_value(), "desktop/0.3.11");
}

TEST(ClientKindDeathTest, TheFirstSettingWins) {
  // Runs in a child process, so the process-wide kind of this one stays unset.
  EXPECT_EXIT(
      {
        set_client_kind("agent");
        set_client_kind("desktop");
        const bool ok = client_kind() == "agent" && client_version() == "0.3.10" &&
                        client_header_value() == "agent/0.3.10" &&
                        api_client_options(client_header_value()).default_headers.at(0).value == "agent/0.3.10";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- the clients ------------------------------------------------------------------------------

TEST(HttpClients, OptionsOfTheTwoClients) {
  HttpClient::Options api = api_client_options("desktop/0.3.11");
  EXPECT_EQ(api.timeout, 12s);
  ASSERT_EQ(api.default_headers.size(), 1u);
  EXPECT_EQ(api.default_headers[0].name, "x-kestrum-client");
  EXPECT_EQ(api.default_headers[0].value, "desktop/0.3.11");
  EXPECT_TRUE(api_client_options("bad\nvalue").default_headers.empty());
  EXPECT_FALSE(api.follow_redirects);

  HttpClient::Options shared = shared_client_options();
  EXPECT_EQ(shared.timeout, 20s);
  EXPECT_TRUE(shared.default_headers.empty());
  EXPECT_FALSE(shared.follow_redirects);

  ASSERT_NE(api_http_client(), nullptr);
  EXPECT_EQ(api_http_client(), api_http_client());  // built once
  EXPECT_EQ(api_http_client()->options().timeout, 12s);
  ASSERT_TRUE(shared_http_client());
  EXPECT_EQ(&shared_http_client().value(), &shared_http_client().value());
}

TEST(HttpClients, BuiltOnceByConcurrentFirstUsersAndAFailureStays) {
  std::atomic<int> builds{0};
  LazyHttpClient failing([&]() -> Result<HttpClient> {
    ++builds;
    std::this_thread::sleep_for(20ms);
    return make_error("no tls backend");
  });
  std::vector<std::thread> users;
  for (int i = 0; i < 8; ++i) users.emplace_back([&] { EXPECT_EQ(failing.get().error_text(), "no tls backend"); });
  for (auto& t : users) t.join();
  EXPECT_FALSE(failing.get());
  EXPECT_EQ(builds.load(), 1);
}

// ---- requests against the fake server ---------------------------------------------------------

class DeviceApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::http_global_init());
    HttpClient::Options o = api_client_options(client_header_value());
    o.max_body_bytes = 4096;
    api.emplace(test::test_client(o, 5s));
    // For the replies that never come: the shipped 12 s would only be slower.
    quick.emplace(test::test_client(o, 300ms));
    update_required_flag.store(false);
  }

  std::string url(std::string_view path) const { return device_api_url(server.url(), path); }

  Result<platform::HttpResponse> send(std::string_view token, const std::optional<HttpClient>& client) {
    return device_api_send(token, client->post(url("/api/desktop/heartbeat")).json(R"({"tracking":true})"));
  }
  Result<platform::HttpResponse> send(std::string_view token) { return send(token, api); }

  FakeServer server;
  std::optional<HttpClient> api;
  std::optional<HttpClient> quick;
};

TEST_F(DeviceApiTest, SendsTheTokenTheClientHeaderAndTheBody) {
  server.route("POST", "/api/desktop/heartbeat", Reply::json(200, R"({"commands":[]})"));
  server.route("GET", "/api/desktop/session", Reply::json(200, "{}"));
  ASSERT_TRUE(send("kst_0123456789abcdef"));
  ASSERT_TRUE(device_api_send("tok", api->get(device_api_url(server.url() + "///", "/api/desktop/session?since=1700000000000"))));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/desktop/heartbeat");
  EXPECT_THAT(reqs[0].headers,
              UnorderedElementsAre(Pair("host", host), Pair("accept", "*/*"),
                                   Pair("x-kestrum-client", "desktop/0.3.11"),
                                   Pair("authorization", "Bearer kst_0123456789abcdef"),
                                   Pair("content-type", "application/json"), Pair("content-length", "17")));
  EXPECT_EQ(reqs[0].body, R"({"tracking":true})");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/api/desktop/session?since=1700000000000");
  EXPECT_THAT(reqs[1].headers, UnorderedElementsAre(Pair("host", host), Pair("accept", "*/*"),
                                                    Pair("x-kestrum-client", "desktop/0.3.11"),
                                                    Pair("authorization", "Bearer tok")));
}

TEST_F(DeviceApiTest, StatusTable) {
  struct Case {
    std::uint16_t status;
    std::string_view word;  // empty: the reply itself
  };
  const Case cases[] = {
      {101, "server"},   {200, ""},         {201, ""},         {202, ""},         {204, ""},         {206, ""},
      {299, ""},         {401, "signed_out"}, {300, "server"}, {301, "server"},   {302, "server"},
      {303, "server"},   {304, "server"},   {307, "server"},   {308, "server"},   {400, "server"},
      {402, "server"},   {403, "server"},   {404, "server"},   {405, "server"},   {407, "server"},
      {408, "server"},   {409, "server"},   {410, "server"},   {413, "server"},   {422, "server"},
      {429, "server"},   {451, "server"},   {499, "server"},   {500, "server"},   {501, "server"},
      {502, "server"},   {503, "server"},   {504, "server"},   {599, "server"},
  };
  for (const Case& c : cases) {
    std::string body = c.status == 101 || c.status == 204 || c.status == 304 ? "" : R"({"status":)" + std::to_string(c.status) + "}";
    Reply reply = Reply::json(c.status, body).header("location", "/api/elsewhere");
    reply.close = c.status == 101;  // after a 101 the connection carries another protocol until it ends
    server.enqueue(reply);
    Result<platform::HttpResponse> r = send("tok");
    if (c.word.empty()) {
      ASSERT_TRUE(r) << c.status << ": " << r.error_text();
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, body);  // handed back whole
      EXPECT_TRUE(r->body_complete);
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error_text(), c.word) << c.status;
    }
  }
  // Redirects were never followed: one request per row.
  EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST_F(DeviceApiTest, NoReplyIsOffline) {
  Reply early_hints_only = Reply::with_status(103);
  early_hints_only.close = true;
  const Reply replies[] = {
      Reply::hang(),                                             // accepts, never answers
      Reply::json(200, "{}").after(2s),                          // answers past the timeout
      Reply::drop(),                                             // closes without a word
      Reply::raw("SSH-2.0-OpenSSH\r\n"),                         // not HTTP
      Reply::raw("HTTP/1.1 200 OK\r\nContent-Len"),              // head cut off
      early_hints_only,                                          // only an interim reply
  };
  for (const Reply& reply : replies) {
    server.enqueue(reply);
    Result<platform::HttpResponse> r = send("tok", quick);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "offline");
  }
  EXPECT_EQ(server.request_count(), std::size(replies));

  server.stop();  // nothing listens any more
  Result<platform::HttpResponse> refused = send("tok", quick);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "offline");
}

TEST_F(DeviceApiTest, BodyThatDoesNotArriveWhole) {
  const std::string huge(64 * 1024, ' ');
  struct Case {
    Reply reply;
    std::string_view word;        // of device_api_send; empty: the reply, whose body then fails
  };
  const Case cases[] = {
      {Reply::json(200, R"({"projects":[]})").cut_body_at(4), ""},
      {Reply::json(200, R"({"projects":[]})").stall_body_at(4), ""},
      {Reply::json(200, "[" + huge + "]"), ""},
      {Reply::json(401, R"({"error":"x"})").cut_body_at(2), "signed_out"},
      {Reply::json(500, "[" + huge + "]"), "server"},
      {Reply::json(503, R"({"error":"x"})").stall_body_at(2), "server"},
  };
  for (const Case& c : cases) {
    server.enqueue(c.reply);
    Result<platform::HttpResponse> r = send("tok", quick);
    if (!c.word.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error_text(), c.word);
      continue;
    }
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_FALSE(r->body_complete);
    EXPECT_EQ(reply_body(*r).error_text(), "server");
    EXPECT_EQ(read_json_reply<core::ProjectsResponse>(*r).error_text(), "server");
  }
}

TEST_F(DeviceApiTest, RepliesTheCallerCannotReadAreServer) {
  const std::string bodies[] = {"", "not json", "{\"projects\":", R"({"projects":{}})", "{} {}", "\xFF\xFE"};
  for (const std::string& body : bodies) {
    server.enqueue(Reply::json(200, body));
    Result<platform::HttpResponse> r = send("tok");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, body);
    EXPECT_EQ(read_json_reply<core::ProjectsResponse>(*r).error_text(), "server") << body;
  }
  server.enqueue(Reply::json(200, R"({"projects":[{"id":"p1","name":"Kestrum","personal":false}]})"));
  Result<platform::HttpResponse> good = send("tok");
  ASSERT_TRUE(good);
  Result<core::ProjectsResponse> projects = read_json_reply<core::ProjectsResponse>(*good);
  ASSERT_TRUE(projects) << projects.error_text();
  EXPECT_EQ(projects->projects.at(0).name, "Kestrum");
}

TEST_F(DeviceApiTest, UpdateHeader) {
  struct Case {
    std::vector<std::string> values;  // x-kestrum-update headers of the reply, in order
    bool before;
    bool after;
    std::uint16_t status = 200;
  };
  const Case cases[] = {
      {{"required"}, false, true},
      {{"required"}, false, true, 500},  // whatever the status
      {{"required"}, false, true, 401},
      {{"Required"}, true, false},
      {{""}, true, false},
      {{"no"}, true, false},
      {{"required "}, false, true},      // blanks around a value are not part of it
      {{}, true, true},                  // absent: unchanged
      {{}, false, false},
      {{"required\x01"}, false, false},  // unreadable: unchanged
      {{"\x01"}, true, true},
      {{"r\xC3\xA9quired"}, true, true},
      {{"required\x7F"}, false, false},
      {{"requ\tired"}, true, false},     // a tab is readable
      {{"required", "no"}, false, true},  // only the first counts
      {{"no", "required"}, true, false},
  };
  for (const Case& c : cases) {
    Reply reply = Reply::json(c.status, "{}");
    for (const std::string& v : c.values) reply.header("x-kestrum-update", v);
    server.enqueue(reply);
    update_required_flag.store(c.before);
    (void)send("tok");
    EXPECT_EQ(update_required_flag.load(), c.after) << (c.values.empty() ? "(absent)" : c.values[0]);
  }
  // Also when the body then fails to arrive.
  update_required_flag.store(false);
  server.enqueue(Reply::json(200, "{\"commands\":[]}").header("x-kestrum-update", "required").cut_body_at(3));
  (void)send("tok");
  EXPECT_TRUE(update_required_flag.load());

  // The rule on its own, with a caller's flag.
  std::atomic<bool> flag{false};
  platform::HttpResponse reply;
  reply.headers = {{"x-kestrum-update", "required"}};
  read_update_header(reply, flag);
  EXPECT_TRUE(flag.load());
}

TEST_F(DeviceApiTest, BadTokensAndUrlsNeverReachTheWire) {
  // An empty token sends nothing.
  Result<platform::HttpResponse> unpaired = send("");
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error_text(), "unpaired");

  const std::string tokens[] = {"tok\r\nx-injected: 1", "tok\n", "tok\r", std::string("to\0k", 4), "\x1B[31m", "tok\x7F"};
  for (const std::string& token : tokens) {
    Result<platform::HttpResponse> r = send(token);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "offline");
  }
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  const std::string servers[] = {
      hostport,  // no scheme: never guessed
      "http://" + hostport + "\r\nx-injected: 1",
      "http://" + hostport + "/\n",
      "http://" + hostport + "\t",
      "ftp://" + hostport,
      "",
      "https://",
  };
  for (const std::string& s : servers) {
    Result<platform::HttpResponse> r =
        device_api_send("tok", api->post(device_api_url(s, "/api/desktop/heartbeat")).json("{}"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "offline");
  }
  EXPECT_EQ(server.connection_count(), 0u);

  // A tab and bytes above 0x7F pass the header rule and go out as they are.
  server.route("POST", "/api/desktop/heartbeat", Reply::json(200, "{}"));
  Result<platform::HttpResponse> odd = send("a\tb\xC3\xA9");
  ASSERT_TRUE(odd) << odd.error_text();
  EXPECT_EQ(*server.requests().at(0).header("authorization"), "Bearer a\tb\xC3\xA9");
}

TEST_F(DeviceApiTest, ClientHeaderOnUploaderRequests) {
  HttpClient shared = test::test_client(shared_client_options(), 2s);

  ASSERT_TRUE(std::move(add_client_header(shared.post(url("/api/ingest")).json("{}"), client_header_value())).send());
  ASSERT_TRUE(std::move(shared.post(url("/api/ingest")).json("{}")).send());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header_count("x-kestrum-client"), 1u);
  EXPECT_EQ(*reqs[0].header("x-kestrum-client"), "desktop/0.3.11");
  EXPECT_EQ(reqs[1].header("x-kestrum-client"), nullptr);  // no default headers

  for (std::string_view bad : {"desktop/0.3.11\r\n", "a\x08", "\x7F"}) {
    PreparedRequest failed = add_client_header(shared.post(url("/api/ingest")).json("{}"), bad);
    EXPECT_TRUE(failed.failed());
    // A failed request stays failed, with its first error.
    PreparedRequest still = add_client_header(std::move(failed), "desktop/0.3.11");
    EXPECT_TRUE(still.failed());
    platform::HttpResult r = std::move(still).send();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.failure().text, "invalid header value");
  }
  EXPECT_EQ(server.request_count(), 2u);
}

// The value every device-API call goes through: the same requests device_api_send makes by hand,
// "offline" without a client, and the as-is form for calls that read statuses themselves.
TEST_F(DeviceApiTest, DeviceApiValue) {
  server.route("POST", "/api/desktop/heartbeat", Reply::json(200, "{}"));
  server.route("PUT", "/api/desktop/heartbeat", Reply::json(200, "{}"));
  server.route("GET", "/api/desktop/session", Reply::json(200, "{}"));
  server.route("POST", "/api/ingest", Reply::json(500, "{}"));
  const DeviceApi api_value(&*api, server.url() + "//", "tok");
  ASSERT_TRUE(api_value.post("/api/desktop/heartbeat", R"({"tracking":true})"));
  ASSERT_TRUE(send("tok"));
  ASSERT_TRUE(api_value.put("/api/desktop/heartbeat", "{}"));
  ASSERT_TRUE(api_value.get("/api/desktop/session?since=1&day=2"));
  // A reply body over the request's own limit (the client's is 4096) does not arrive whole.
  server.route("POST", "/api/desktop/big", Reply::json(200, std::string(2000, ' ') + "{}"));
  Result<platform::HttpResponse> big = api_value.post("/api/desktop/big", "{}", 1000);
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->body_complete);

  HttpClient shared = test::test_client(shared_client_options(), 2s);
  for (const HttpClient* client : {&*api, &shared}) {
    platform::HttpResult as_is = DeviceApi(client, server.url(), "").post_as_is("/api/ingest", "[]");
    ASSERT_TRUE(as_is);
    EXPECT_EQ(as_is.value().status, 500);  // answered, not turned into a word
  }

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 7u);
  // The value's POST is the hand-made one, header for header.
  EXPECT_EQ(reqs[0].method, reqs[1].method);
  EXPECT_EQ(reqs[0].target, reqs[1].target);
  EXPECT_EQ(reqs[0].headers, reqs[1].headers);
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  EXPECT_EQ(reqs[2].method, "PUT");
  EXPECT_EQ(reqs[2].body, "{}");
  EXPECT_EQ(*reqs[2].header("content-type"), "application/json");
  EXPECT_EQ(reqs[3].method, "GET");
  EXPECT_EQ(reqs[3].target, "/api/desktop/session?since=1&day=2");
  EXPECT_EQ(*reqs[3].header("authorization"), "Bearer tok");
  for (std::size_t i : {5u, 6u}) {
    EXPECT_EQ(reqs[i].target, "/api/ingest");
    EXPECT_EQ(*reqs[i].header("authorization"), "Bearer");  // sent as it is, even unpaired (trimmed on receipt)
    EXPECT_EQ(reqs[i].header_count("x-kestrum-client"), 1u);
    EXPECT_EQ(*reqs[i].header("x-kestrum-client"), "desktop/0.3.11");
    EXPECT_EQ(reqs[i].body, "[]");
  }

  // No client: "offline", nothing sent; no token: "unpaired", nothing sent.
  for (const auto& [client, token, word] : {std::tuple<const HttpClient*, std::string_view, std::string_view>{
                                                 nullptr, "tok", "offline"},
                                             {nullptr, "", "offline"},
                                             {&*api, "", "unpaired"}}) {
    const DeviceApi value(client, server.url(), token);
    for (const Result<platform::HttpResponse>& r :
         {value.get("/api/desktop/session"), value.post("/api/desktop/heartbeat", "{}"), value.put("/x", "{}")}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error_text(), word);
    }
  }
  EXPECT_EQ(server.request_count(), 7u);
}

TEST(DeviceApiUrl, TrailingSlashesGo) {
  EXPECT_EQ(device_api_url("https://app.kestrum.example", "/api/ingest"), "https://app.kestrum.example/api/ingest");
  EXPECT_EQ(device_api_url("https://app.kestrum.example///", "/api/ingest"), "https://app.kestrum.example/api/ingest");
  EXPECT_EQ(device_api_url("https://h/base/", "/api/x"), "https://h/base/api/x");
  EXPECT_EQ(device_api_url("", "/api/x"), "/api/x");
}

}  // namespace
}  // namespace kestrum::sync
