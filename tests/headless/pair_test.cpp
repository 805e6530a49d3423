// `pair` in-process against the fake server: the claim, the printed approval URL, the polls, the
// saved configuration, the device name and every way it can fail. Sleeps are recorded, not slept.
#include "headless/pair.h"

#include <gtest/gtest.h>

#include <array>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "platform/fakes/fake_clock.h"
#include "platform/fakes/fake_environment.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/random.h"
#include "support/env.h"
#include "support/fake_server.h"
#include "support/temp_home.h"
#include "support/test_clients.h"

namespace kestrum::headless {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrum::test::FakeServer;
using kestrum::test::Reply;

struct PairOutput {
  int code = -1;
  std::string out, err;
};

class Pair : public ::testing::Test {
 protected:
  PairEnvironment env() {
    PairEnvironment e{.clock = clock_, .environment = environment_};
    e.make_client = [] {
      sync::HttpClient::Options o = pair_client_options();
      o.head_timeout = 2s;
      o.body_timeout = 2s;
      return Result<sync::HttpClient>(kestrum::test::test_client(o));
    };
    e.hostname_file = home_.path() / "etc-hostname";
    return e;
  }

  PairOutput pair(std::optional<std::string> url) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PairOutput r;
    r.code = cmd_pair(url, env());
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
  }

  std::vector<kestrum::test::RecordedRequest> requests() const { return server_.requests(); }

  kestrum::test::TempHome home_;
  FakeServer server_;
  // Every wait ends at once; the waits are recorded.
  platform::FakeClock clock_;
  std::vector<std::chrono::seconds> sleeps_;
  platform::FakeEnvironment environment_;

  void SetUp() override {
    environment_.set_var("HOSTNAME", " build-box ");
    clock_.on_wait([this](platform::MonotonicInstant deadline) {
      sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(deadline - clock_.monotonic_now()));
    });
  }
};

std::string waiting_text(const std::string& server, const std::string& code) {
  return "Open this URL in your OWN browser to connect this server (there's no browser here):\n\n"
         "  " + server + "/connect-device?code=" + code + "\n\n"
         "Waiting for approval (up to 15 minutes)...\n";
}

TEST_F(Pair, ClaimPollAndSave) {
  server_.enqueue(Reply::json(201, "{}"));                                 // the claim
  server_.enqueue(Reply::json(200, R"({"status":"pending"})"));
  server_.enqueue(Reply::json(200, R"({"status":"ready"})"));               // no token
  server_.enqueue(Reply::json(200, R"({"status":"ready","token":7})"));     // no string token
  server_.enqueue(Reply::with_status(500));
  server_.enqueue(Reply::json(200, ""));
  server_.enqueue(Reply::json(200, "[\"ready\"]"));
  server_.enqueue(Reply::json(200, R"({"status":"ready","token":"dev-tok","extra":1})"));

  const PairOutput r = pair(server_.url() + "//");
  const auto reqs = requests();
  ASSERT_EQ(reqs.size(), 8u);
  const nlohmann::json claim = nlohmann::json::parse(reqs[0].body);
  const std::string code = claim.at("code");
  EXPECT_EQ(code.size(), 32u);
  EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos) << code;
  EXPECT_EQ(reqs[0].body, R"({"code":")" + code + R"(","name":" build-box ","os":"linux"})");
  for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].body, R"({"code":")" + code + R"("})") << i;
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/devices/claim");
    EXPECT_EQ(*req.header("content-type"), "application/json");
    EXPECT_EQ(req.header("authorization"), nullptr);
    EXPECT_EQ(req.header("x-kestrum-client"), nullptr);
  }

  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, waiting_text(server_.url(), code) +
                       "Paired. Run `kestrum-agent run`, or enable the systemd service, to start tracking.\n");
  EXPECT_EQ(sleeps_, std::vector<std::chrono::seconds>(7, 2s));
  const core::Config saved = *core::parse_config(kestrum::test::read_file(home_.data_dir() / "config.json"));
  EXPECT_EQ(saved.server_url, server_.url());
  EXPECT_EQ(saved.device_token, "dev-tok");
  EXPECT_TRUE(saved.tracking);
  EXPECT_FALSE(fs::exists(home_.data_dir() / "agent.log"));
}

TEST_F(Pair, FailuresEndWithTheirMessage) {
  struct Case {
    const char* name;
    std::optional<std::string> url;  // none: the fake server
    std::vector<Reply> replies;
    std::string err;
    bool prompted;  // the approval URL was printed
  };
  const std::string server = server_.url();
  const Case cases[] = {
      {"empty URL", "", {}, "error: Server URL must start with https://\n", false},
      {"other scheme", "ftp://x.example", {}, "error: Server URL must start with https://\n", false},
      {"plain http elsewhere", "http://kestrum.example.org", {},
       "error: Server URL must use https:// — your device token would otherwise travel unencrypted.\n", false},
      {"credentials", "https://u:p@kestrum.example.org", {},
       "error: Server URL can't contain a user name or password.\n", false},
      {"claim 404", std::nullopt, {Reply::with_status(404)}, "error: couldn't reach " + server + ": http status 404\n",
       false},
      {"claim 503", std::nullopt, {Reply::with_status(503)}, "error: couldn't reach " + server + ": http status 503\n",
       false},
      {"poll 404", std::nullopt, {Reply::json(200, "{}"), Reply::json(200, "{}"), Reply::with_status(404)},
       "error: pairing code expired or was already used — run `kestrum-agent pair` again.\n", true},
  };
  // An approval whose token cannot be stored or sent ends the pairing at once, storing nothing.
  const std::string unusable =
      "error: the server approved the code with an unusable device token (not 1 to 4096 visible ASCII characters) — "
      "run `kestrum-agent pair` again.\n";
  const std::vector<std::pair<const char*, std::string>> tokens = {
      {"2 MiB token", std::string(std::size_t{2} << 20, 'a')},
      {"4097 bytes", std::string(4097, 'a')},
      {"CR/LF", "tok\r\nX-Injected: 1"},
      {"space", "tok en"},
      {"NUL", std::string("tok\0en", 6)},
      {"beyond ASCII", "tök"},
      {"empty", ""},
  };
  std::vector<Case> token_cases;
  for (const auto& [name, token] : tokens) {
    token_cases.push_back({name, std::nullopt,
                           {Reply::json(200, "{}"), Reply::json(200, nlohmann::json{{"status", "ready"}, {"token", token}}.dump())},
                           unusable, true});
  }
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), token_cases.begin(), token_cases.end());
  for (const Case& c : all) {
    for (const Reply& reply : c.replies) server_.enqueue(reply);
    const std::size_t before = requests().size();
    const PairOutput r = pair(c.url ? *c.url : server);
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out.starts_with("Open this URL"), c.prompted) << c.name << ": " << r.out;
    EXPECT_EQ(requests().size() - before, c.replies.size()) << c.name;
    EXPECT_FALSE(core::parse_config(kestrum::test::read_file(home_.data_dir() / "config.json"))->device_token.size());
  }
}

TEST_F(Pair, GivesUpAfter450Polls) {
  server_.route("POST", "/api/devices/claim", Reply::json(200, R"({"status":"pending"})"));
  const PairOutput r = pair(server_.url());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: pairing timed out after 15 minutes — run `kestrum-agent pair` again.\n");
  EXPECT_EQ(requests().size(), 451u);
  EXPECT_EQ(sleeps_.size(), 450u);
}

TEST_F(Pair, UnreachableServer) {
  const std::string url = server_.url();
  server_.stop();
  const PairOutput r = pair(url);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("error: couldn't reach " + url + ": ")) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Pair, AlreadyPairedKeepsItsServer) {
  home_.write(".config/kestrum/config.json",
              R"({"server_url":"https://kestrum.example.org","device_token":"tok","tracking":true,)"
              R"("screenshots":false,"ocr":false,"privacy_v2":true,"listener_key":"klk_1"})");
  const std::string before = kestrum::test::read_file(home_.data_dir() / "config.json");
  PairOutput r = pair(std::string("https://other.example.org/"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Already paired to https://other.example.org — run `kestrum-agent run` to start tracking.\n"
            "(To re-pair, remove the device_token from the config file and run `pair` again.)\n");
  r = pair(std::nullopt);
  EXPECT_TRUE(r.out.starts_with("Already paired to https://kestrum.example.org — ")) << r.out;
  EXPECT_EQ(kestrum::test::read_file(home_.data_dir() / "config.json"), before);
  EXPECT_EQ(requests().size(), 0u);
}

bool no_random(std::span<std::uint8_t>) { return false; }

TEST_F(Pair, NoRandomSource) {
  platform::set_random_source_for_testing(no_random);
  const PairOutput r = pair(server_.url());
  platform::set_random_source_for_testing(nullptr);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: couldn't generate a pairing code (no secure RNG available on this box)\n");
  EXPECT_EQ(requests().size(), 0u);
}

// The token is stored only when config.json could be written; otherwise the user hears so.
TEST_F(Pair, UnsavedTokenIsAnError) {
  fs::create_directories(home_.data_dir() / "config.json.tmp");  // write_atomic cannot write here
  server_.enqueue(Reply::json(200, "{}"));
  server_.enqueue(Reply::json(200, R"({"status":"ready","token":"dev-tok"})"));
  const PairOutput r = pair(server_.url());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.starts_with("Open this URL")) << r.out;
  EXPECT_EQ(r.out.find("Paired."), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("error: couldn't save the device token to config.json (")) << r.err;
  EXPECT_TRUE(r.err.ends_with(") — run `kestrum-agent pair` again.\n")) << r.err;
  EXPECT_EQ(r.err.find("dev-tok"), std::string::npos);
}

#ifdef _WIN32
// A profile on a drive that is gone: the approval is not reported as a pairing.
TEST_F(Pair, ProfileOnAMissingDriveIsAnError_Windows) {
  const std::filesystem::path root = kestrum::test::missing_drive_folder();
  ASSERT_FALSE(root.empty()) << "every drive letter is in use";
  platform::set_profile_root_for_testing(root);  // the home puts its own back at the end
  server_.enqueue(Reply::json(200, "{}"));
  server_.enqueue(Reply::json(200, R"({"status":"ready","token":"dev-tok"})"));
  const PairOutput r = pair(server_.url());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("Paired."), std::string::npos) << r.out;
  const std::string head = "error: couldn't save the device token to config.json (";
  const std::string tail = ") — run `kestrum-agent pair` again.\n";
  ASSERT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
  const std::string reason = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
  EXPECT_PRED1(kestrum::test::is_missing_drive_text, reason);
  EXPECT_TRUE(platform::path_missing(root));
}
#endif

TEST_F(Pair, DeviceName) {
  struct Case {
    const char* name;
    std::optional<std::string> hostname_var;
    std::optional<std::string> hostname_file;
    std::string expected;
  };
  const Case cases[] = {
      {"variable as it stands", " box ", "file-box\n", " box "},
      {"blank variable: the file, trimmed", " \t", "  file-box \n", "file-box"},
      {"invalid variable: the file", "\xff\xfe", "file-box", "file-box"},
      {"no variable, no file", std::nullopt, std::nullopt, "This server"},
      {"blank file", std::nullopt, " \n", "This server"},
      {"invalid file", std::nullopt, "\xff\n", "This server"},
  };
  for (const Case& c : cases) {
    environment_.unset_var("HOSTNAME");
    if (c.hostname_var) environment_.set_var("HOSTNAME", *c.hostname_var);
    fs::remove(home_.path() / "etc-hostname");
    if (c.hostname_file) home_.write("etc-hostname", *c.hostname_file);
    EXPECT_EQ(device_name(env()), c.expected) << c.name;
  }
  const std::array<std::uint8_t, 16> bytes = {0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40,
                                              0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
  EXPECT_EQ(sync::claim_code_text(bytes), "00010aff102030405060708090a0b0c0");
  EXPECT_EQ(approved_token(R"({"status":"ready","token":"t"})"), "t");
  EXPECT_EQ(approved_token(R"({"status":"Ready","token":"t"})"), std::nullopt);
  EXPECT_EQ(approved_token(R"({"status":"ready","token":"t"} x)"), std::nullopt);
}

}  // namespace
}  // namespace kestrum::headless
