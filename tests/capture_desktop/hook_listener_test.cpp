// The loopback API over real loopback HTTP: the route table, the Origin and key rules, the stamps,
// the body limits, the 503 rule, and hostile requests of every kind.
#include "capture/hook_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/panic.h"
#include "core/utf8.h"
#include "capture_desktop/fake_control.h"
#include "capture_desktop/raw_http.h"
#include "capture_desktop/test_listener.h"
#include "platform/fakes/fake_clock.h"
#include "support/subprocess.h"
#include "support/temp_home.h"

namespace kestrum::capture {
namespace {

using namespace std::chrono_literals;
using test::raw_exchange;
using test::raw_request;
using test::RawReply;

const std::string kKey = "klk_0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kKeyHeader = "x-kestrum-key: " + kKey;

std::string key_one_byte_off() {
  std::string k = kKey;
  k.back() = k.back() == 'f' ? 'e' : 'f';
  return "x-kestrum-key: " + k;
}

// A listener on a free port with a recording control, both channels and the stamps.
struct World {
  explicit World(std::string key = kKey, unsigned max_connections = HOOK_MAX_CONNECTIONS,
                 std::chrono::milliseconds arrival = std::chrono::seconds(HOOK_REQUEST_ARRIVAL_SECS))
      : served({std::move(key), control, &clock, std::chrono::seconds(15), max_connections, arrival}),
        seen(served.seen),
        keyless(served.keyless),
        tabs(served.tabs),
        observations(served.observations),
        listener(served.listener) {}
  ~World() {
    control->open_gate();
    control->open_link_gate();
  }

  std::uint16_t port() const { return served.port(); }
  RawReply send(std::string_view method, std::string_view target, const std::vector<std::string>& headers = {},
                std::string_view body = {}) {
    return raw_exchange(port(), raw_request(method, target, headers, body));
  }
  void reset_stamps() {
    seen->store(0);
    keyless->store(0);
  }
  // Keyed GET /state on `n` new connections, held in hook_status (its gate closed) until n wait.
  std::vector<test::RawConnection> hold_states(int n) {
    control->close_gate();
    std::vector<test::RawConnection> held;
    for (int i = 0; i < n; ++i) {
      held.emplace_back(port());
      EXPECT_TRUE(held.back().send(raw_request("GET", "/state", {kKeyHeader})));
    }
    EXPECT_TRUE(control->wait_for_waiting(n));
    return held;
  }
  // Returns once the listener has taken in whatever was sent to it before: it reads every
  // connection that has bytes waiting on each turn, and a /ping is answered on its head.
  void barrier() { ASSERT_EQ(send("GET", "/ping").body, "kestrum-agent"); }
  // Waits until no handler is registered any more.
  bool settle() {
    for (int i = 0; i < 500; ++i) {
      if (listener->registry()->size() == 0) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  platform::FakeClock clock{platform::WallTime{1800000000, 0}};
  std::shared_ptr<test::FakeControl> control = std::make_shared<test::FakeControl>();
  test::TestListener served;
  StampHandle& seen;
  StampHandle& keyless;
  core::Receiver<BrowserTab>& tabs;
  core::Receiver<probes::AiSample>& observations;
  std::unique_ptr<HookListener>& listener;
};

enum class Stamp { kNone, kKeyless, kSeen, kBoth };
enum class Effect { kNone, kPause, kResume, kSettings, kLinkCall, kTab, kObservation };

struct Case {
  const char* name;
  std::string method;
  std::string target;
  std::vector<std::string> headers;
  std::string body;
  int status;
  std::string reply;
  Stamp stamp;
  Effect effect;
};

const char* kText = "text/plain; charset=UTF-8";

void expect_headers(const RawReply& r, const Case& c) {
  const bool json = r.status == 200 && !r.body.empty() && r.body.front() == '{';
  ASSERT_NE(r.header("Content-Type"), nullptr);
  EXPECT_EQ(*r.header("Content-Type"), json ? "application/json" : kText);
  const bool allow = json || (r.status == 200 && (c.target == "/ping" || c.target == "/tab"));
  if (allow) {
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "*");
  } else {
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), nullptr);
  }
}

void run_cases(World& w, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.reset_stamps();
    const auto pauses = w.control->pauses.size();
    const auto settings = w.control->settings.size();
    const auto links = w.control->links.size();
    const int resumes = w.control->resumes;
    RawReply r = w.send(c.method, c.target, c.headers, c.body);
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(r.status, c.status);
    if (c.method != "HEAD") {
      EXPECT_EQ(r.body, c.reply);
      expect_headers(r, c);
    }
    const bool seen = w.seen->load() == 1800000000;
    const bool keyless = w.keyless->load() == 1800000000;
    EXPECT_EQ(seen, c.stamp == Stamp::kSeen || c.stamp == Stamp::kBoth);
    EXPECT_EQ(keyless, c.stamp == Stamp::kKeyless || c.stamp == Stamp::kBoth);
    EXPECT_EQ(w.control->pauses.size() - pauses, c.effect == Effect::kPause ? 1u : 0u);
    EXPECT_EQ(w.control->settings.size() - settings, c.effect == Effect::kSettings ? 1u : 0u);
    EXPECT_EQ(w.control->links.size() - links, c.effect == Effect::kLinkCall ? 1u : 0u);
    EXPECT_EQ(w.control->resumes - resumes, c.effect == Effect::kResume ? 1 : 0);
    auto tab = w.tabs.try_recv();
    auto obs = w.observations.try_recv();
    EXPECT_EQ(tab.has_value(), c.effect == Effect::kTab);
    EXPECT_EQ(obs.has_value(), c.effect == Effect::kObservation);
  }
}

const std::string kStateJson = R"({"state":"active","until":null})";
const std::string kPausedJson = R"({"state":"paused","until":null})";
const std::string kSettingsJson = R"({"autostart":true,"ocr":false,"screenshots":false})";
const char* kUnauthorised = "missing or invalid key";
const char* kMinutes = "minutes must be 1\u20131440 or null";
const char* kExpectSettings = "expected autostart, screenshots, or ocr";

TEST(HookListener, EveryRouteWithAndWithoutTheKey) {
  World w;
  const std::string off = key_one_byte_off();
  const std::string short_key = "x-kestrum-key: " + kKey.substr(0, kKey.size() - 1);
  std::vector<Case> cases = {
      {"ping", "GET", "/ping", {}, "", 200, "kestrum-agent", Stamp::kKeyless, Effect::kNone},
      {"ping keyed", "GET", "/ping", {kKeyHeader}, "", 200, "kestrum-agent", Stamp::kBoth, Effect::kNone},
      {"ping wrong key", "GET", "/ping", {off}, "", 200, "kestrum-agent", Stamp::kKeyless, Effect::kNone},
      {"link good", "POST", "/link", {}, R"({"token":"kstm_good","server":"https://a"})", 200,
       R"({"key":")" + kKey + R"("})", Stamp::kSeen, Effect::kLinkCall},
      {"link refused", "POST", "/link", {kKeyHeader}, R"({"token":"kstm_bad"})", 403, "forbidden", Stamp::kNone,
       Effect::kLinkCall},
  };
  struct Keyed {
    const char* method;
    const char* target;
    std::string body;
    std::string reply;
    Effect effect;
  };
  const std::vector<Keyed> keyed = {
      {"GET", "/state", "", kStateJson, Effect::kNone},
      {"GET", "/settings", "", kSettingsJson, Effect::kNone},
      {"POST", "/settings", R"({"ocr":false})", kSettingsJson, Effect::kSettings},
      {"POST", "/tab", R"({"host":"example.com","title":"t"})", "ok", Effect::kTab},
      {"POST", "/pause", R"({"minutes":30})", kPausedJson, Effect::kPause},
      {"POST", "/resume", "", kStateJson, Effect::kResume},
  };
  for (const Keyed& k : keyed) {
    cases.push_back({"keyed", k.method, k.target, {kKeyHeader}, k.body, 200, k.reply, Stamp::kSeen, k.effect});
    cases.push_back({"no key", k.method, k.target, {}, k.body, 401, kUnauthorised, Stamp::kKeyless, Effect::kNone});
    cases.push_back({"one byte off", k.method, k.target, {off}, k.body, 401, kUnauthorised, Stamp::kKeyless, Effect::kNone});
    cases.push_back({"one byte short", k.method, k.target, {short_key}, k.body, 401, kUnauthorised, Stamp::kKeyless,
                     Effect::kNone});
    cases.push_back({"key twice, wrong first", k.method, k.target, {off, kKeyHeader}, k.body, 401, kUnauthorised,
                     Stamp::kKeyless, Effect::kNone});
    cases.push_back({"key twice, right first", k.method, k.target, {kKeyHeader, off}, k.body, 200, k.reply, Stamp::kSeen,
                     k.effect});
    cases.push_back({"header name in capitals", k.method, k.target, {"X-KESTRUM-KEY: " + kKey}, k.body, 200, k.reply,
                     Stamp::kSeen, k.effect});
    cases.push_back({"web page origin", k.method, k.target, {kKeyHeader, "Origin: https://evil.example"}, k.body, 403,
                     "forbidden", Stamp::kNone, Effect::kNone});
  }
  run_cases(w, cases);
}

TEST(HookListener, OriginRule) {
  World w;
  const std::vector<Case> cases = {
      {"web page", "GET", "/ping", {"Origin: https://example.com"}, "", 403, "forbidden", Stamp::kNone, Effect::kNone},
      {"plain http page", "GET", "/ping", {"Origin: http://127.0.0.1"}, "", 403, "forbidden", Stamp::kNone, Effect::kNone},
      {"null origin", "GET", "/ping", {"Origin: null"}, "", 403, "forbidden", Stamp::kNone, Effect::kNone},
      {"empty origin", "GET", "/ping", {"Origin:"}, "", 403, "forbidden", Stamp::kNone, Effect::kNone},
      {"chrome extension", "GET", "/ping", {"Origin: chrome-extension://abc"}, "", 200, "kestrum-agent", Stamp::kKeyless,
       Effect::kNone},
      {"firefox extension", "GET", "/ping", {"Origin: moz-extension://abc"}, "", 200, "kestrum-agent", Stamp::kKeyless,
       Effect::kNone},
      {"safari extension", "GET", "/ping", {"Origin: safari-web-extension://abc"}, "", 200, "kestrum-agent",
       Stamp::kKeyless, Effect::kNone},
      {"prefix in capitals", "GET", "/ping", {"Origin: Chrome-Extension://abc"}, "", 403, "forbidden", Stamp::kNone,
       Effect::kNone},
      {"extension then page", "GET", "/ping", {"Origin: moz-extension://a", "Origin: https://evil"}, "", 200,
       "kestrum-agent", Stamp::kKeyless, Effect::kNone},
      {"page then extension", "GET", "/ping", {"Origin: https://evil", "Origin: moz-extension://a"}, "", 403, "forbidden",
       Stamp::kNone, Effect::kNone},
      {"page origin on an unknown path", "GET", "/nope", {"Origin: https://evil"}, "", 403, "forbidden", Stamp::kNone,
       Effect::kNone},
      {"page origin on link", "POST", "/link", {"Origin: https://evil"}, R"({"token":"kstm_good"})", 403, "forbidden",
       Stamp::kNone, Effect::kNone},
      {"extension origin, pause", "POST", "/pause", {"Origin: chrome-extension://x", kKeyHeader}, "{}", 200, kPausedJson,
       Stamp::kSeen, Effect::kPause},
  };
  run_cases(w, cases);
}

TEST(HookListener, MethodsAndPathsOutsideTheTable) {
  World w;
  std::vector<Case> cases;
  for (const char* method : {"HEAD", "OPTIONS", "PUT", "DELETE", "PATCH"}) {
    for (const char* target : {"/ping", "/state", "/tab", "/pause"}) {
      cases.push_back({"method", method, target, {kKeyHeader}, "", 404, "not found", Stamp::kNone, Effect::kNone});
    }
  }
  cases.push_back({"GET of a POST route", "GET", "/pause", {kKeyHeader}, "", 404, "not found", Stamp::kNone, Effect::kNone});
  cases.push_back({"POST of a GET route", "POST", "/state", {kKeyHeader}, "", 404, "not found", Stamp::kNone, Effect::kNone});
  cases.push_back({"method in lower case", "get", "/ping", {}, "", 404, "not found", Stamp::kNone, Effect::kNone});
  for (const char* target : {"/state?x=1", "/state?", "/%73tate", "/st%61te", "//state", "/state/", "/STATE", "/state#a",
                             "/./state", "/x/../state", "/state%00", "http://127.0.0.1/state", "*", "/"}) {
    cases.push_back({"path", "GET", target, {kKeyHeader}, "", 404, "not found", Stamp::kNone, Effect::kNone});
  }
  for (const char* target : {"/pause?minutes=5", "/pause/", "//pause", "/p%61use"}) {
    cases.push_back({"pause path", "POST", target, {kKeyHeader}, "{}", 404, "not found", Stamp::kNone, Effect::kNone});
  }
  cases.push_back({"ping with query", "GET", "/ping?x", {}, "", 404, "not found", Stamp::kNone, Effect::kNone});
  cases.push_back({"unknown path without key", "GET", "/nope", {}, "", 404, "not found", Stamp::kNone, Effect::kNone});
  run_cases(w, cases);
}

std::string padded(std::string_view json_head, std::size_t total) {
  // {"pad":"xxxx", <json_head members>} of exactly `total` bytes.
  std::string out = "{";
  out += json_head;
  out += R"(,"pad":")";
  const std::size_t tail = 2;  // "}
  out.append(total - out.size() - tail, 'x');
  out += "\"}";
  return out;
}

TEST(HookListener, BodiesAreReadUpToTheirLimitsAndParsedAsCut) {
  World w;
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  const std::vector<Case> cases = {
      {"settings at the limit", "POST", "/settings", {kKeyHeader}, padded(R"("ocr":true)", 4096), 200, kSettingsJson,
       Stamp::kSeen, Effect::kSettings},
      {"settings over the limit", "POST", "/settings", {kKeyHeader}, padded(R"("ocr":true)", 4097), 400, kExpectSettings,
       Stamp::kSeen, Effect::kNone},
      {"pause at the limit", "POST", "/pause", {kKeyHeader}, padded(R"("minutes":5)", 4096), 200, kPausedJson, Stamp::kSeen,
       Effect::kPause},
      {"pause over the limit", "POST", "/pause", {kKeyHeader}, padded(R"("minutes":5)", 5000), 400, kMinutes, Stamp::kSeen,
       Effect::kNone},
      {"tab at the limit", "POST", "/tab", {kKeyHeader}, padded(R"("host":"a.example")", 65536), 200, "ok", Stamp::kSeen,
       Effect::kTab},
      {"tab over the limit", "POST", "/tab", {kKeyHeader}, padded(R"("host":"a.example")", 65537), 200, "ok", Stamp::kSeen,
       Effect::kNone},
      {"tab far over the limit", "POST", "/tab", {kKeyHeader}, padded(R"("host":"a.example")", 3 << 20), 200, "ok",
       Stamp::kSeen, Effect::kNone},
      {"link at the limit", "POST", "/link", {}, padded(R"("token":"kstm_good")", 1024), 200, R"({"key":")" + kKey + R"("})",
       Stamp::kSeen, Effect::kLinkCall},
      {"link over the limit", "POST", "/link", {}, padded(R"("token":"kstm_good")", 1025), 403, "forbidden", Stamp::kNone,
       Effect::kLinkCall},
      {"cut json pause", "POST", "/pause", {kKeyHeader}, R"({"minutes":5)", 400, kMinutes, Stamp::kSeen, Effect::kNone},
      {"cut json settings", "POST", "/settings", {kKeyHeader}, R"({"ocr":tr)", 400, kExpectSettings, Stamp::kSeen,
       Effect::kNone},
      {"cut json tab", "POST", "/tab", {kKeyHeader}, R"({"host":"a.exa)", 200, "ok", Stamp::kSeen, Effect::kNone},
      {"duplicate key settings", "POST", "/settings", {kKeyHeader}, R"({"ocr":true,"ocr":false})", 400, kExpectSettings,
       Stamp::kSeen, Effect::kNone},
      {"duplicate key pause", "POST", "/pause", {kKeyHeader}, R"({"minutes":5,"minutes":6})", 400, kMinutes, Stamp::kSeen,
       Effect::kNone},
      {"duplicate key tab", "POST", "/tab", {kKeyHeader}, R"({"host":"a","host":"b"})", 200, "ok", Stamp::kSeen,
       Effect::kNone},
      {"duplicate key link", "POST", "/link", {}, R"({"token":"kstm_good","token":"kstm_good"})", 403, "forbidden",
       Stamp::kNone, Effect::kLinkCall},
      {"deep nesting tab", "POST", "/tab", {kKeyHeader}, R"({"host":"a","x":)" + nested + "}", 200, "ok", Stamp::kSeen,
       Effect::kNone},
      {"deep nesting settings", "POST", "/settings", {kKeyHeader}, R"({"ocr":true,"x":)" + nested + "}", 400,
       kExpectSettings, Stamp::kSeen, Effect::kNone},
      {"invalid utf-8 tab", "POST", "/tab", {kKeyHeader}, "{\"host\":\"a\xff\xfe\"}", 200, "ok", Stamp::kSeen,
       Effect::kNone},
      {"invalid utf-8 link", "POST", "/link", {}, "{\"token\":\"kstm_good\xc3\"}", 403, "forbidden", Stamp::kNone,
       Effect::kLinkCall},
      {"trailing bytes link", "POST", "/link", {}, R"({"token":"kstm_good"} x)", 403, "forbidden", Stamp::kNone,
       Effect::kLinkCall},
      {"not an object", "POST", "/settings", {kKeyHeader}, "[]", 400, kExpectSettings, Stamp::kSeen, Effect::kNone},
      {"empty settings", "POST", "/settings", {kKeyHeader}, "{}", 400, kExpectSettings, Stamp::kSeen, Effect::kNone},
      {"only autostart null", "POST", "/settings", {kKeyHeader}, R"({"autostart":null})", 400, kExpectSettings,
       Stamp::kSeen, Effect::kNone},
      {"settings of the wrong type", "POST", "/settings", {kKeyHeader}, R"({"ocr":"yes"})", 400, kExpectSettings,
       Stamp::kSeen, Effect::kNone},
  };
  run_cases(w, cases);
  // The link body cut at its limit reached hook_link as an empty token and server.
  ASSERT_FALSE(w.control->links.empty());
  EXPECT_EQ(w.control->links.at(1), (std::pair<std::string, std::string>{"", ""}));
}

TEST(HookListener, PauseMinutesAndSettingsValues) {
  World w;
  std::vector<Case> cases;
  for (const char* bad : {R"({"minutes":0})", R"({"minutes":1441})", R"({"minutes":-5})", R"({"minutes":2.5})",
                          R"({"minutes":4294967296})", R"({"minutes":"5"})", "", "null"}) {
    cases.push_back({"bad minutes", "POST", "/pause", {kKeyHeader}, bad, 400, kMinutes, Stamp::kSeen, Effect::kNone});
  }
  for (const char* good : {R"({"minutes":1})", R"({"minutes":1440})", R"({"minutes":null})", "{}", R"({"other":1})"}) {
    cases.push_back({"good minutes", "POST", "/pause", {kKeyHeader}, good, 200, kPausedJson, Stamp::kSeen, Effect::kPause});
  }
  run_cases(w, cases);
  const std::vector<std::optional<std::uint32_t>> expected = {1, 1440, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(w.control->pauses, expected);

  ASSERT_EQ(w.send("POST", "/settings", {kKeyHeader}, R"({"ocr":false})").status, 200);
  ASSERT_EQ(w.send("POST", "/settings", {kKeyHeader}, R"({"autostart":true,"screenshots":null})").status, 200);
  ASSERT_EQ(w.control->settings.size(), 2u);
  EXPECT_EQ(w.control->settings[0].ocr, false);
  EXPECT_FALSE(w.control->settings[0].autostart.has_value());
  EXPECT_FALSE(w.control->settings[0].screenshots.has_value());
  EXPECT_EQ(w.control->settings[1].autostart, true);
  EXPECT_FALSE(w.control->settings[1].screenshots.has_value());
}

TEST(HookListener, EmptyListenerKeyRefusesEveryKeyAndEveryLink) {
  World w("");
  const std::vector<Case> cases = {
      {"empty key header", "GET", "/state", {"x-kestrum-key:"}, "", 401, kUnauthorised, Stamp::kKeyless, Effect::kNone},
      {"any key", "GET", "/state", {kKeyHeader}, "", 401, kUnauthorised, Stamp::kKeyless, Effect::kNone},
      {"pause", "POST", "/pause", {"x-kestrum-key:"}, "{}", 401, kUnauthorised, Stamp::kKeyless, Effect::kNone},
      {"link with a good token", "POST", "/link", {}, R"({"token":"kstm_good"})", 403, "forbidden", Stamp::kNone,
       Effect::kNone},
      {"ping", "GET", "/ping", {"x-kestrum-key:"}, "", 200, "kestrum-agent", Stamp::kKeyless, Effect::kNone},
  };
  run_cases(w, cases);
}

TEST(HookListener, TabReportsReachTheirChannels) {
  World w;
  auto tab = [&](std::string body) {
    EXPECT_EQ(w.send("POST", "/tab", {kKeyHeader}, body).body, "ok");
    return std::pair{w.tabs.try_recv(), w.observations.try_recv()};
  };
  {
    auto [t, o] = tab(R"({"clear":true,"title":"x","host":"h"})");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, BrowserTab{});
    EXPECT_FALSE(o);
  }
  {
    auto [t, o] = tab(R"({"title":"only a title"})");
    EXPECT_FALSE(t);
    EXPECT_FALSE(o);
  }
  {
    auto [t, o] = tab(R"({"host":"a.example","path":"/p"})");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (BrowserTab{std::nullopt, "a.example", "/p", std::nullopt}));
  }
  {
    auto [t, o] = tab(R"({"ai":{"tool":"chatgpt","state":"working","external_id":"c1","elapsedSec":900,"chatProjectId":"p"}})");
    EXPECT_FALSE(t);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->elapsed_sec, 120u);
    EXPECT_TRUE(o->active);
    EXPECT_EQ(o->state, probes::SampleState::Working);
    EXPECT_EQ(o->source, "extension");
    EXPECT_EQ(o->tool, "chatgpt");
    EXPECT_EQ(o->external_id, "c1");
    EXPECT_EQ(o->chat_project_id, "p");
  }
  {
    auto [t, o] = tab(R"({"host":"h","ai":{"tool":"chatgpt","state":"idle","external_id":"c1"}})");
    EXPECT_TRUE(t);
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->active);
    EXPECT_EQ(o->state, probes::SampleState::Running);
    EXPECT_FALSE(o->elapsed_sec);
  }
  {
    auto [t, o] = tab(R"({"host":"h","ai":{"tool":"chatgpt","state":"working"}})");
    EXPECT_FALSE(t);  // an observation without external_id makes the whole report unreadable
    EXPECT_FALSE(o);
  }
}

TEST(HookListener, TabTextIsCutToCharacters) {
  std::string ascii(5000, 'a');
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "\xc3\xa9";
  std::string wide_over = wide + "\xe2\x82\xac";
  struct Row {
    std::string text;
    std::string expected;
  } rows[] = {{ascii, std::string(4000, 'a')}, {wide, wide}, {wide_over, wide}, {"", ""}};
  for (const Row& row : rows) {
    TabEvent e;
    e.host = "h";
    e.text = row.text;
    TabRecords r = tab_event_to_records(std::move(e));
    ASSERT_TRUE(r.tab && r.tab->text);
    EXPECT_EQ(*r.tab->text, row.expected);
  }
}

// Eight handlers held in hook_status: the ninth request is refused until one ends or 30 s pass;
// /ping is answered all along.
TEST(HookListener, BusyWhileEightHandlersRun) {
  World w;
  std::vector<test::RawConnection> held = w.hold_states(8);
  EXPECT_EQ(w.listener->registry()->size(), 8u);

  // Refused without its body being read, and nothing stamped.
  w.reset_stamps();
  RawReply busy = w.send("POST", "/pause", {kKeyHeader}, R"({"minutes":5})");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "busy");
  EXPECT_EQ(*busy.header("Content-Type"), kText);
  EXPECT_EQ(busy.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_TRUE(w.control->pauses.empty());
  EXPECT_EQ(w.seen->load(), 0);
  EXPECT_EQ(w.send("GET", "/settings", {kKeyHeader}).status, 503);
  EXPECT_EQ(w.send("POST", "/link", {}, R"({"token":"kstm_good"})").status, 503);
  EXPECT_EQ(w.send("GET", "/ping").body, "kestrum-agent");

  // One finishes: served again.
  w.control->release(1);
  for (int i = 0; i < 500 && w.listener->registry()->size() > 7; ++i) std::this_thread::sleep_for(2ms);
  // The released handler's reply may take a while to arrive on a loaded machine: look until it
  // has, then make sure no other held connection was answered.
  std::vector<bool> answered(8, false);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::count(answered.begin(), answered.end(), true) == 0 && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < 8; ++i) {
      if (!answered[i]) answered[i] = held[i].read_reply(20ms).status == 200;
    }
  }
  for (std::size_t i = 0; i < 8; ++i) {
    if (!answered[i]) answered[i] = held[i].read_reply(20ms).status == 200;
  }
  EXPECT_EQ(std::count(answered.begin(), answered.end(), true), 1);
  EXPECT_EQ(w.send("GET", "/ping").body, "kestrum-agent");

  // Refill to eight, then let 30 s pass on the listener's clock: the old entries are forgotten.
  held.emplace_back(w.port());
  ASSERT_TRUE(held.back().send(raw_request("GET", "/state", {kKeyHeader})));
  ASSERT_TRUE(w.control->wait_for_waiting(8));
  EXPECT_EQ(w.send("GET", "/settings", {kKeyHeader}).status, 503);
  EXPECT_EQ(w.send("GET", "/ping").status, 200);
  w.clock.advance(29s);
  EXPECT_EQ(w.send("GET", "/settings", {kKeyHeader}).status, 503);
  w.clock.advance(1s);
  EXPECT_EQ(w.send("GET", "/settings", {kKeyHeader}).status, 200);

  w.control->open_gate();
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i >= answered.size() || !answered[i]) {
      EXPECT_EQ(held[i].read_reply().status, 200);
    }
  }
}

// Handlers that hang past the 30-second rule keep their threads: requests admitted after it are
// still run, on threads of their own.
TEST(HookListener, HandlersHangingPastThirtySecondsHoldNothingBack) {
  World w;
  std::vector<test::RawConnection> held = w.hold_states(8);
  EXPECT_EQ(w.send("GET", "/settings", {kKeyHeader}).status, 503);
  w.clock.advance(30s);
  for (int i = 0; i < 3; ++i) {
    RawReply r = w.send("GET", "/settings", {kKeyHeader});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kSettingsJson);
  }
  w.control->open_gate();
  for (auto& h : held) EXPECT_EQ(h.read_reply().body, kStateJson);
}

// A handler that ends by a panic closes its connection without a reply and leaves the registry.
TEST(HookListener, PanickingHandlerLeavesTheRegistry) {
  World w;
  w.control->fail_settings = true;
  const core::PanicHook previous = core::take_panic_hook();
  std::atomic<int> panics{0};
  core::set_panic_hook([&](const core::PanicInfo&) { ++panics; });
  for (int i = 0; i < 10; ++i) EXPECT_EQ(w.send("GET", "/settings", {kKeyHeader}).status, 0);
  for (int i = 0; i < 1000 && panics.load() < 10; ++i) std::this_thread::sleep_for(2ms);
  core::set_panic_hook(previous);
  EXPECT_EQ(panics.load(), 10);
  EXPECT_TRUE(w.settle());
  EXPECT_EQ(w.send("GET", "/state", {kKeyHeader}).status, 200);
}

TEST(HandlerRegistry, ForgetsOnlyEntriesThirtySecondsOld) {
  HandlerRegistry r;
  const platform::MonotonicInstant t0{};
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(r.admit(t0 + 10s));
  ASSERT_TRUE(r.admit(t0 + 50s));  // starts after the next "now": stays
  EXPECT_FALSE(r.admit(t0 + 39s));
  auto id = r.admit(t0 + 40s);  // the seven from t0+10s are 30 s old
  ASSERT_TRUE(id);
  EXPECT_EQ(r.size(), 2u);
  r.remove(*id);
  EXPECT_EQ(r.size(), 1u);
  EXPECT_GT(*r.admit(t0 + 40s), *id);  // ids keep counting
}

// A request that sends its head and then nothing holds no handler slot: it is not in a handler.
TEST(HookListener, StalledRequestDoesNotStopServing) {
  World w;
  test::RawConnection stalled(w.port());
  ASSERT_TRUE(stalled.send("POST /pause HTTP/1.1\r\nHost: x\r\n" + kKeyHeader + "\r\nContent-Length: 100\r\n\r\n{\"min"));
  test::RawConnection half_head(w.port());
  ASSERT_TRUE(half_head.send("GET /state HTTP/1.1\r\nHost: x\r\nx-kes"));
  w.barrier();
  EXPECT_EQ(w.listener->registry()->size(), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w.send("GET", "/state", {kKeyHeader}).status, 200);
  EXPECT_TRUE(w.control->pauses.empty());
  stalled.close();
  half_head.close();
  EXPECT_TRUE(w.settle());
}

// Keyed bodies that trickle in (a byte now and then, never idle) take no handler slot while they
// arrive, and are closed once they have not arrived whole in the time allowed: every route stays
// served meanwhile. A body that does arrive whole while eight handlers run is refused then.
TEST(HookListener, TricklingKeyedBodiesHoldNoSlot) {
  World w(kKey, HOOK_MAX_CONNECTIONS, 1500ms);
  test::TricklingRequests slow(w.port(), 10,
                               "POST /settings HTTP/1.1\r\nHost: x\r\n" + kKeyHeader + "\r\nContent-Length: 100\r\n\r\n{");
  ASSERT_TRUE(slow.started());
  w.barrier();
  EXPECT_EQ(w.listener->registry()->size(), 0u);
  const auto start = std::chrono::steady_clock::now();
  std::size_t settings = 0;
  while (!slow.all_closed() && std::chrono::steady_clock::now() - start < 10s) {
    slow.step();
    EXPECT_EQ(w.send("GET", "/ping").status, 200);
    EXPECT_EQ(w.send("GET", "/state", {kKeyHeader}).body, kStateJson);
    EXPECT_EQ(w.send("POST", "/settings", {kKeyHeader}, R"({"ocr":true})").status, 200);
    ++settings;
    std::this_thread::sleep_for(100ms);
  }
  for (const auto& closed : slow.closed_after()) {
    ASSERT_TRUE(closed);  // closed without a reply
    EXPECT_GE(*closed, 1400ms);
  }
  EXPECT_EQ(w.control->settings.size(), settings);  // none of the trickled ones

  // Eight handlers run: a keyed body that arrives whole now is read, then refused.
  test::RawConnection late(w.port());
  ASSERT_TRUE(late.send("POST /pause HTTP/1.1\r\nHost: x\r\n" + kKeyHeader + "\r\nContent-Length: 13\r\n\r\n{\"minut"));
  w.barrier();
  std::vector<test::RawConnection> held = w.hold_states(8);
  ASSERT_TRUE(late.send("es\":5}"));
  RawReply busy = late.read_reply();
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "busy");
  EXPECT_TRUE(w.control->pauses.empty());
  EXPECT_EQ(w.send("GET", "/ping").body, "kestrum-agent");
  w.control->open_gate();
  for (auto& h : held) EXPECT_EQ(h.read_reply().body, kStateJson);
}

// Requests without the key hold no handler, however slowly their bodies come: they are judged on
// their heads and answered at once, and the extension's keyed requests are served meanwhile.
TEST(HookListener, RequestsWithoutTheKeyHoldNoHandler) {
  World w;
  auto head = [](std::string_view target, const std::vector<std::string>& headers) {
    std::string out = "POST " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n";
    for (const std::string& h : headers) out += h + "\r\n";
    return out + "\r\n{\"host\":\"a.ex";
  };
  struct Slow {
    const char* name;
    std::string bytes;
    bool half_closed;
    int status;
    const char* reply;
    bool keyless_stamp;
  };
  std::vector<Slow> rows;
  for (int i = 0; i < 8; ++i) {
    rows.push_back({"no key", head("/tab", {}), false, 401, kUnauthorised, true});
    rows.push_back({"no key, half closed", head("/tab", {}), true, 401, kUnauthorised, true});
    rows.push_back({"wrong key", head("/pause", {key_one_byte_off()}), false, 401, kUnauthorised, true});
    rows.push_back({"web page origin", head("/tab", {kKeyHeader, "Origin: https://evil.example"}), false, 403,
                    "forbidden", false});
    rows.push_back({"unknown route", head("/tabs", {kKeyHeader}), false, 404, "not found", false});
  }
  std::vector<test::RawConnection> slow;
  for (const Slow& row : rows) {
    SCOPED_TRACE(row.name);
    w.reset_stamps();
    slow.emplace_back(w.port());
    ASSERT_TRUE(slow.back().send(row.bytes));
    if (row.half_closed) slow.back().shutdown_write();
    RawReply r = slow.back().read_reply();
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.body, row.reply);
    EXPECT_EQ(w.keyless->load() != 0, row.keyless_stamp);
    EXPECT_EQ(w.seen->load(), 0);
  }
  EXPECT_EQ(w.listener->registry()->size(), 0u);
  // With every one of them still open, the keyed requests are served.
  for (int i = 0; i < 10; ++i) {
    RawReply r = w.send("GET", "/state", {kKeyHeader});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kStateJson);
  }
  EXPECT_EQ(w.send("POST", "/tab", {kKeyHeader}, R"({"host":"a.example"})").body, "ok");
  EXPECT_TRUE(w.tabs.try_recv());
  EXPECT_TRUE(w.control->pauses.empty());
}

// /link needs no key: its bodies and its handlers count apart from the keyed requests, under a
// limit of their own.
TEST(HookListener, LinkRequestsCountApartFromKeyedOnes) {
  World w;
  // Slow /link bodies hold nothing.
  std::vector<test::RawConnection> bodies;
  for (int i = 0; i < 10; ++i) {
    bodies.emplace_back(w.port());
    ASSERT_TRUE(bodies.back().send("POST /link HTTP/1.1\r\nHost: x\r\nContent-Length: 21\r\n\r\n{\"token\":"));
  }
  EXPECT_EQ(w.send("GET", "/state", {kKeyHeader}).status, 200);
  EXPECT_EQ(w.send("GET", "/ping").status, 200);
  for (auto& b : bodies) {
    ASSERT_TRUE(b.send("\"kstm_good\"}"));
    EXPECT_EQ(b.read_reply().body, R"({"key":")" + kKey + R"("})");
  }
  // Eight links in hook_link: a ninth is busy, the keyed requests are not.
  w.control->close_link_gate();
  std::vector<test::RawConnection> held;
  for (int i = 0; i < 8; ++i) {
    held.emplace_back(w.port());
    ASSERT_TRUE(held.back().send(raw_request("POST", "/link", {}, R"({"token":"kstm_good"})")));
  }
  ASSERT_TRUE(w.control->wait_for_links_waiting(8));
  RawReply busy = w.send("POST", "/link", {}, R"({"token":"kstm_good"})");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "busy");
  EXPECT_EQ(w.send("GET", "/state", {kKeyHeader}).status, 200);
  EXPECT_EQ(w.send("GET", "/ping").status, 200);
  w.control->open_link_gate();
  for (auto& h : held) EXPECT_EQ(h.read_reply().status, 200);
  EXPECT_EQ(w.send("POST", "/link", {}, R"({"token":"kstm_good"})").status, 200);
}

// At the connection limit a newcomer closes the connection idle the longest, then the one whose
// request has been arriving the longest; connections being answered stay.
TEST(HookListener, ConnectionLimitClosesTheIdleLongestFirst) {
  World w(kKey, 8);
  using test::RawConnection;
  // Begins a keyed report whose body is still arriving: the server's "100 Continue" shows that it
  // has the head.
  auto begin_report = [&](RawConnection& c) {
    if (!c.send("POST /tab HTTP/1.1\r\nHost: x\r\n" + kKeyHeader +
                "\r\nContent-Length: 20\r\nExpect: 100-continue\r\n\r\n")) {
      return false;
    }
    return c.read_reply().status == 100 && c.send("{\"host\":");
  };
  std::vector<RawConnection> idle;
  for (int i = 0; i < 2; ++i) idle.emplace_back(w.port());
  std::vector<RawConnection> answering = w.hold_states(2);
  std::vector<RawConnection> reading;
  for (std::size_t i = 0; i < 2; ++i) {
    reading.emplace_back(w.port());
    ASSERT_TRUE(begin_report(reading.back()));
  }
  for (int i = 0; i < 2; ++i) idle.emplace_back(w.port());
  // Eight open. Each newcomer that stays open closes the one idle the longest.
  std::vector<RawConnection> newer;
  for (std::size_t i = 0; i < 4; ++i) {
    newer.emplace_back(w.port());
    ASSERT_TRUE(newer.back().send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(newer.back().read_reply().body, "kestrum-agent");
    EXPECT_TRUE(idle[i].closed_by_server()) << i;
  }
  // The newcomers' own requests begin to arrive: nothing is idle any more.
  for (std::size_t i = 0; i < 4; ++i) ASSERT_TRUE(begin_report(newer[i]));
  // The next newcomer closes the request arriving the longest; being idle, it is the first to go
  // for the one after it.
  RawConnection first(w.port());
  EXPECT_TRUE(reading[0].closed_by_server());
  RawConnection second(w.port());
  EXPECT_TRUE(first.closed_by_server());
  // The connections being answered were never closed, nor the other arriving requests.
  w.control->open_gate();
  for (auto& a : answering) EXPECT_EQ(a.read_reply().body, kStateJson);
  ASSERT_TRUE(reading[1].send("\"a.example\"}"));
  EXPECT_EQ(reading[1].read_reply().body, "ok");
  for (auto& n : newer) {
    ASSERT_TRUE(n.send("\"a.example\"}"));
    EXPECT_EQ(n.read_reply().body, "ok");
  }
}

// When every connection is being answered, a newcomer is closed at once.
TEST(HookListener, ConnectionLimitWithEveryConnectionAnswered) {
  World w(kKey, 8);
  std::vector<test::RawConnection> answering = w.hold_states(8);
  test::RawConnection late(w.port());
  EXPECT_TRUE(late.closed_by_server());
  w.control->open_gate();
  for (auto& a : answering) {
    EXPECT_EQ(a.read_reply().body, kStateJson);
    // A reply can reach the client before the server has finished with its connection; a
    // newcomer then still finds every connection being answered and is closed. Once the server
    // has closed them (each asked for "Connection: close"), there is room.
    EXPECT_TRUE(a.closed_by_server());
  }
  EXPECT_EQ(w.send("GET", "/ping").body, "kestrum-agent");
}

TEST(HookListener, ThousandConnectionsAtOnce) {
  World w;
  std::vector<test::RawConnection> conns;
  conns.reserve(1000);
  for (int i = 0; i < 1000; ++i) conns.emplace_back(w.port());
  for (auto& c : conns) {
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(raw_request("GET", "/ping")));
  }
  int ok = 0, busy = 0;
  for (auto& c : conns) {
    RawReply r = c.read_reply(10s);
    if (r.status == 200) ++ok;
    else if (r.status == 503) ++busy;
    else ADD_FAILURE() << "status " << r.status;
  }
  EXPECT_EQ(ok + busy, 1000);
  EXPECT_GT(ok, 0);
  conns.clear();
  EXPECT_TRUE(w.settle());
  EXPECT_EQ(w.send("GET", "/ping").body, "kestrum-agent");
}

TEST(HookListener, KeepAliveConnectionServesSeveralRequests) {
  World w;
  test::RawConnection c(w.port());
  const std::string keep = "GET /state HTTP/1.1\r\nHost: x\r\n" + kKeyHeader + "\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send(keep));
    RawReply r = c.read_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kStateJson);
  }
}

TEST(HookListener, BindRetriesWithDoublingDelayAndLogs) {
  test::TempHome home;
  World occupant;
  platform::FakeClock clock;
  platform::StopRequest stop;
  std::vector<std::chrono::nanoseconds> waits;
  auto start = clock.monotonic_now();
  clock.on_wait([&](platform::MonotonicInstant deadline) {
    waits.push_back(deadline - clock.monotonic_now());
    if (waits.size() == 8) stop.request();
  });
  HookListenerContext ctx;
  ctx.clock = &clock;
  ctx.port = occupant.port();
  ctx.control = occupant.control;
  EXPECT_EQ(bind_hook_listener(ctx, &stop), nullptr);
  (void)start;
  const std::vector<std::chrono::nanoseconds> expected = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  EXPECT_EQ(waits, expected);
  const std::string p = std::to_string(occupant.port());
  const std::string log = test::log_messages(home);
  EXPECT_NE(log.find("hook listener failed to bind on " + p + ": Address already in use \u2014 retrying in 1s\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(": Address already in use \u2014 retrying in 60s\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrum::capture
