// The ollama probe and its poller against a fake Ollama server over real TCP on loopback.
#include "probes/ollama.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "support/fake_server.h"
#include "support/env.h"

namespace kestrum::probes {
namespace {

using namespace std::chrono_literals;
using kestrum::test::FakeServer;
using kestrum::test::Reply;

constexpr const char* kTwoModels =
    R"({"models":[{"name":"llama3:8b","size":1},{"name":"qwen2.5-coder:7b","model":"x"}]})";

std::vector<std::string> models_of(const std::vector<AiSample>& samples) {
  std::vector<std::string> out;
  for (const AiSample& s : samples) out.push_back(s.model.value_or("<none>"));
  return out;
}

// A port on which nothing listens: a server's port once it has stopped.
std::uint16_t closed_port() {
  FakeServer s;
  const std::uint16_t port = s.port();
  s.stop();
  return port;
}

std::shared_ptr<platform::HttpTransport> transport() {
  auto t = platform::make_http_transport();
  EXPECT_TRUE(t.ok());
  return *t;
}

TEST(OllamaModels, OneRunningSamplePerNamedModel) {
  const auto models = nlohmann::json::parse(
      R"([{"name":"A"}, {"model":"no-name"}, {"name":7}, "B", null, {"name":"B","digest":"d"}, {"name":""}])");
  const std::vector<AiSample> samples = ollama_models_to_samples(models);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(models_of(samples), (std::vector<std::string>{"A", "B", ""}));
  const AiSample& a = samples[0];
  EXPECT_EQ(a.tool, "ollama");
  EXPECT_EQ(a.external_id, "ollama-A");
  EXPECT_EQ(a.source, "probe");
  EXPECT_EQ(a.state, SampleState::Running);
  EXPECT_FALSE(a.active);
  EXPECT_FALSE(a.project_path || a.title || a.chat_project_id || a.elapsed_sec);
  EXPECT_EQ(a.tokens, 0u);
  EXPECT_EQ(samples[2].external_id, "ollama-");
}

// One poll, or, when a reply in time is expected, polls until one succeeds (for up to 30 s): a starved
// test machine (two busy cores, wine) can miss even a roomy limit now and then with a reply the server
// sends at once, and a failed poll leaves the cache as it was, as the failing steps show.
bool poll_in_time(platform::HttpTransport& http, OllamaServer& ollama, bool expect_ok) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (expect_ok && std::chrono::steady_clock::now() < give_up) {
    if (ollama_poll_once(http, ollama)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ollama_poll_once(http, ollama);
}

// The agent's limit is 40 ms: a head 60 ms late fails the poll although the body would follow at once.
// (That prompt replies pass a limit is shown below under one a busy test machine meets: a starved
// wine misses 40 ms for seconds on end, as the agent itself would there.)
TEST(OllamaPoll, TheAgentsLimitRefusesAHead60MsLate) {
  FakeServer server;
  OllamaServer ollama(server.port());
  ASSERT_EQ(ollama.http_limit(), 40ms);
  auto http = transport();
  server.route("GET", "/api/ps", Reply::json(200, kTwoModels).after(60ms).header("connection", "close"));
  EXPECT_FALSE(ollama_poll_once(*http, ollama));
  EXPECT_TRUE(ollama.cache().copy().empty());
}

TEST(OllamaPoll, RepliesReplaceOrKeepTheCache) {
  FakeServer server;
  // The replies' forms, not the agent's 40 ms (the test above): a limit a busy machine meets.
  constexpr auto limit = 500ms;
  OllamaServer ollama(server.port(), limit);
  auto http = transport();

  // Each step: the reply, whether the poll succeeds, and the cache's models afterwards.
  struct Step {
    const char* what;
    Reply reply;
    bool ok;
    std::vector<std::string> models;
  };
  const std::vector<std::string> two = {"llama3:8b", "qwen2.5-coder:7b"};
  std::vector<Step> steps;
  steps.push_back({"two models", Reply::json(200, kTwoModels), true, two});
  steps.push_back({"status 500", Reply::json(500, R"({"models":[]})"), false, two});
  steps.push_back({"not json", Reply::json(200, "<html>busy</html>"), false, two});
  // The head is due within the limit: later is too late although the body would follow at once.
  steps.push_back({"slow head", Reply::json(200, R"({"models":[]})").after(limit + 20ms), false, two});
  steps.push_back({"hangs", Reply::hang(), false, two});
  steps.push_back({"closes", Reply::drop(), false, two});
  steps.push_back({"cut body", Reply::json(200, kTwoModels).cut_body_at(10), false, two});
  steps.push_back({"stalled body", Reply::json(200, kTwoModels).stall_body_at(10), false, two});
  steps.push_back({"garbage bytes", Reply::raw("\x01\x02 not http\r\n\r\n"), false, two});
  steps.push_back({"204 without a body", Reply::json(204, ""), false, two});
  steps.push_back({"one model", Reply::json(200, R"({"models":[{"name":"phi3"}]})"), true, {"phi3"}});
  steps.push_back({"no models member", Reply::json(200, R"({"other":1})"), true, {}});
  steps.push_back({"back again", Reply::json(200, kTwoModels), true, two});
  steps.push_back({"models not an array", Reply::json(200, R"({"models":{"name":"x"}})"), true, {}});
  steps.push_back({"again", Reply::json(200, kTwoModels), true, two});
  steps.push_back({"top value an array", Reply::json(200, R"([{"name":"x"}])"), true, {}});

  for (Step& step : steps) {
    // A fresh connection per poll, so a dropped one is not taken for a stale kept-alive one. The
    // step's reply answers every poll until the next step, so a request the poller gave up on is
    // never answered with a later step's reply.
    server.route("GET", "/api/ps", std::move(step.reply.header("connection", "close")));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(poll_in_time(*http, ollama, step.ok), step.ok) << step.what;
    if (!step.ok) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, 4 * limit) << step.what;
    }
    EXPECT_EQ(models_of(ollama.cache().copy()), step.models) << step.what;
  }

  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/ps");
    EXPECT_TRUE(r.body.empty());
  }
}

TEST(OllamaPoll, NoServerKeepsTheCacheAndNoProxyIsUsed) {
  FakeServer server;
  OllamaServer ollama(server.port(), 500ms);  // room a busy machine meets: the test is about the proxy
  auto http = transport();
  // A proxy named by the environment would swallow the request; the poller goes direct.
  kestrum::test::set_env("http_proxy", "http://127.0.0.1:9");
  kestrum::test::set_env("HTTP_PROXY", "http://127.0.0.1:9");
  server.route("GET", "/api/ps", Reply::json(200, kTwoModels));
  EXPECT_TRUE(poll_in_time(*http, ollama, true));
  kestrum::test::unset_env("http_proxy");
  kestrum::test::unset_env("HTTP_PROXY");
  EXPECT_EQ(ollama.cache().copy().size(), 2u);

  server.stop();
  EXPECT_FALSE(ollama_poll_once(*http, ollama));
  EXPECT_EQ(ollama.cache().copy().size(), 2u);
}

TEST(OllamaProbe, ClosedPortIsUnavailableAndStartsNothing) {
  OllamaServer ollama(closed_port());
  OllamaProbe probe(ollama);
  EXPECT_EQ(probe.name(), "ollama");
  EXPECT_FALSE(ollama_port_open(ollama));
  EXPECT_FALSE(probe.is_available());
  EXPECT_TRUE(probe.scan().empty());
  EXPECT_FALSE(ollama.poller_started());
}

TEST(OllamaProbe, TheFirstOpenPortStartsOnePollerForGood) {
  // The poller thread runs until the process ends and uses both objects: they are never destroyed.
  auto* server = new FakeServer();
  server->route("GET", "/api/ps", Reply::json(200, kTwoModels));
  // More room than the agent's 40 ms: this test is about the one poller and its cache, and a first
  // poll that a starved machine answers too late would leave the cache empty for 30 s.
  auto* ollama = new OllamaServer(server->port(), 5000ms);

  OllamaProbe probe(*ollama);
  EXPECT_TRUE(ollama_port_open(*ollama));
  // The scan that starts the poller does not wait for its first poll.
  EXPECT_TRUE(probe.scan().empty());
  EXPECT_TRUE(ollama->poller_started());
  ASSERT_TRUE(server->wait_for_requests(1, 5s));

  std::vector<AiSample> samples;
  for (int i = 0; i < 500 && samples.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    samples = probe.scan();
  }
  EXPECT_EQ(models_of(samples), (std::vector<std::string>{"llama3:8b", "qwen2.5-coder:7b"}));

  // A second registry's probe shares the server, its cache and its one poller.
  OllamaProbe again(*ollama);
  EXPECT_TRUE(again.is_available());
  EXPECT_EQ(models_of(again.scan()), models_of(samples));
  EXPECT_FALSE(server->wait_for_requests(2, 300ms));
}

TEST(OllamaProbe, TheAgentsServerIsTheDefaultPort) {
  EXPECT_EQ(default_ollama_server().port(), 11434);
  EXPECT_EQ(default_ollama_server().http_limit(), 40ms);
  EXPECT_EQ(&ollama_sample_cache(), &default_ollama_server().cache());
}

}  // namespace
}  // namespace kestrum::probes
