// The command line of the real program, run as a child process in a temporary home: usage,
// version, status and update. The update cases install into a copy of the test program in a
// folder of its own, from a fake downloads server, with releases signed in minisign's format.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/minisign.h"
#include "headless/status.h"
#include "kestrum/build_settings.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "support/release_fixtures.h"
#include "support/subprocess.h"

namespace kestrum::headless {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::Reply;

const fs::path kShipped = KESTRUM_SHIPPED_AGENT;
const fs::path kTestKey = KESTRUM_TESTKEY_AGENT;
const fs::path kNoKey = KESTRUM_NOKEY_AGENT;

constexpr std::string_view kUsage = "usage: kestrum-agent <pair [server_url]|run|status|update|version>\n";

class AgentCli : public ::testing::Test {
 protected:
  // Runs `program` in the temporary home with the fake downloads server as its manifest URL.
  ProgramResult agent(const fs::path& program, std::vector<std::string> args, test::EnvChanges env = {}) {
    test::EnvChanges all = {{"KESTRUM_UPDATE_URL", downloads_.manifest_url()},
                            {"KESTRUM_NO_AUTO_UPDATE", std::nullopt},
                            {"INVOCATION_ID", std::nullopt}};
    all.insert(all.end(), env.begin(), env.end());
    return test::run_program(program, args, all);
  }

  test::TempHome home_;
  test::DownloadsServer downloads_;
};

TEST_F(AgentCli, UsageForAnythingButASubcommand) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"bogus"}, {"Status"}, {"VERSION"}, {"--help"}, {"-h"}, {"versions"}, {"stat"}, {" status"},
  };
  for (const auto& args : cases) {
    ProgramResult r = agent(kShipped, args);
    const std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(r.exit_code, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, kUsage) << shown;
  }
}

TEST_F(AgentCli, Version) {
  for (const fs::path& program : {kShipped, kTestKey}) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"--version"}, {"version", "x"}}) {
      ProgramResult r = agent(program, args);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, "kestrum-agent 0.3.10\n");
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(downloads_.server.request_count(), 0u);
}

// ---- status -----------------------------------------------------------------------------------

TEST_F(AgentCli, StatusOnAFreshHome) {
  downloads_.publish("0.3.10", "x", "y");
  ProgramResult r = agent(kTestKey, {"status", "ignored"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "version:   0.3.10\n"
            "server:    " + std::string(build::kDefaultServerUrl) + "\n"
            "paired:    false\n"
            "tracking:  false\n"
            "updates:   automatic\n"
            "latest:    up to date\n"
            "chat match: off (set \"chat_project_matching\": true in config.json to match AI chats to projects on "
            "this box)\n"
            "AI tools detected on this box: none yet\n"
            "samples this tick: 0\n");
  // Loading the configuration wrote its repairs; the report itself logs nothing.
  EXPECT_TRUE(fs::exists(home_.data_dir() / "config.json"));
  EXPECT_FALSE(fs::exists(home_.data_dir() / "agent.log"));
}

// An OpenCode store with two live sessions, one without a project folder.
void write_opencode_store(const fs::path& path) {
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const std::string now_ms = std::to_string(platform::unix_now() * 1000);
  const std::string sql =
      "CREATE TABLE session (id, directory TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER);"
      "CREATE TABLE message (id INTEGER PRIMARY KEY, session_id, role, time_created INTEGER);"
      "INSERT INTO session VALUES ('ses_a', '/work/shop', " + now_ms + ", " + now_ms + ", 0);"
      "INSERT INTO session VALUES ('ses_b', NULL, " + now_ms + ", " + now_ms + ", 0);";
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST_F(AgentCli, StatusWithSettingsANewerReleaseAndSessions) {
  downloads_.publish("0.4.0", "x", "y");
  home_.write(".config/kestrum/config.json",
              R"({"server_url":"https://kestrum.example.org","device_token":"tok","tracking":true,)"
              R"("screenshots":false,"ocr":false,"privacy_v2":true,"listener_key":"klk_1","auto_update":true,)"
              R"("chat_project_matching":true})");
  write_opencode_store(home_.path() / ".local/share/opencode/opencode.db");

  ProgramResult r = agent(kTestKey, {"status"}, {{"KESTRUM_NO_AUTO_UPDATE", "1"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = test::split_lines(r.out);
  ASSERT_EQ(lines.size(), 11u) << r.out;
  const std::vector<std::string> head(lines.begin(), lines.begin() + 9);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "version:   0.3.10",
                      "server:    https://kestrum.example.org",
                      "paired:    true",
                      "tracking:  true",
                      "updates:   manual (`kestrum-agent update`)",
                      "latest:    0.4.0 available — run `kestrum-agent update`",
                      "chat match: on",
                      "AI tools detected on this box: opencode",
                      "samples this tick: 2",
                  }));
  std::vector<std::string> samples(lines.begin() + 9, lines.end());
  std::sort(samples.begin(), samples.end());
  EXPECT_EQ(samples, (std::vector<std::string>{"  opencode ses_a Working /work/shop", "  opencode ses_b Working -"}));
}

TEST_F(AgentCli, StatusWithoutUpdaterKeyAndAFailedCheck) {
  downloads_.server.route("GET", "/agent/latest.json", Reply::with_status(404));
  ProgramResult r = agent(kNoKey, {"status"});
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> lines = test::split_lines(r.out);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[4], "updates:   off (this build has no updater key)");
  EXPECT_EQ(lines[5], "latest:    unknown (http status 404)");
}

TEST(StatusLines, UpdateModeLatestAndSamples) {
  const std::string key = "a2V5";
  EXPECT_EQ(update_mode_text("", true, std::nullopt), "off (this build has no updater key)");
  EXPECT_EQ(update_mode_text(" \n", false, "1"), "off (this build has no updater key)");
  EXPECT_EQ(update_mode_text(key, false, std::nullopt), "manual (`kestrum-agent update`)");
  EXPECT_EQ(update_mode_text(key, true, "1"), "manual (`kestrum-agent update`)");
  for (const char* other : {"", "0", "yes", "1 ", " 1", "\xff"}) {
    EXPECT_EQ(update_mode_text(key, true, other), "automatic") << other;
  }
  EXPECT_EQ(update_mode_text(key, true, std::nullopt), "automatic");

  EXPECT_EQ(latest_line(sync::release::UpToDate{}), "latest:    up to date");
  EXPECT_EQ(latest_line(sync::release::Available{"v0.4.0", "u", "s"}), "latest:    v0.4.0 available — run `kestrum-agent update`");
  EXPECT_EQ(latest_line(sync::release::Failed{"bad manifest: x"}), "latest:    unknown (bad manifest: x)");

  probes::AiSample s;
  s.tool = "codex";
  s.external_id = "id-1";
  s.state = probes::SampleState::WaitingUser;
  EXPECT_EQ(sample_line(s), "  codex id-1 WaitingUser -");
  s.project_path = "/srv/app";
  s.state = probes::SampleState::Running;
  EXPECT_EQ(sample_line(s), "  codex id-1 Running /srv/app");
}

// ---- update -----------------------------------------------------------------------------------

constexpr std::string_view kRelease = "#!/bin/sh\necho kestrum-agent 0.4.0\n";
constexpr std::string_view kInstalling = "Installing 0.4.0 (this is 0.3.10)...\n";

std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines = test::split_lines(text);
  lines.at(index) = line;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class AgentUpdate : public AgentCli {
 protected:
  void SetUp() override {
    folder_ = home_.path() / "opt" / "kestrum";
    fs::create_directories(folder_);
    exe_ = folder_ / "kestrum-agent";
    fs::copy_file(kTestKey, exe_);
    fs::permissions(exe_, fs::perms(0750));
    original_ = test::read_file(exe_);
  }

  ProgramResult update(const fs::path& program) { return agent(program, {"update"}); }

  void expect_untouched() {
    EXPECT_TRUE(test::read_file(exe_) == original_) << "the executable changed";
    EXPECT_FALSE(fs::exists(folder_ / ".kestrum-agent.update"));
    EXPECT_FALSE(fs::exists(folder_ / "kestrum-agent.prev"));
  }

  test::Signer signer_;
  fs::path folder_, exe_;
  std::string original_;
};

TEST_F(AgentUpdate, UpToDateAndCheckFailures) {
  downloads_.publish("0.3.10", "x", "y");
  ProgramResult r = update(exe_);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Up to date (0.3.10).\n");
  EXPECT_EQ(r.err, "");

  struct Case {
    const char* name;
    std::optional<Reply> manifest;
    std::optional<std::string> url;
    std::string err;
  };
  const Case cases[] = {
      {"missing manifest", Reply::with_status(404), std::nullopt, "http status 404"},
      {"not json", Reply::json(200, "<html>"), std::nullopt, "bad manifest: expected value at line 1 column 1"},
      {"no platforms", Reply::json(200, R"({"version":"0.4.0"})"), std::nullopt,
       "bad manifest: missing field `platforms` at line 1 column 19"},
      {"no build for us", Reply::json(200, test::manifest_json("0.4.0", "windows-x86_64", "u", "s")), std::nullopt,
       "0.4.0 has no linux-x86_64 build"},
      {"another scheme", std::nullopt, "file:///etc/passwd", "bad url"},
  };
  for (const Case& c : cases) {
    if (c.manifest) downloads_.server.route("GET", "/agent/latest.json", *c.manifest);
    ProgramResult f = c.url ? agent(exe_, {"update"}, {{"KESTRUM_UPDATE_URL", *c.url}}) : update(exe_);
    EXPECT_EQ(f.exit_code, 1) << c.name;
    EXPECT_EQ(f.out, "") << c.name;
    EXPECT_EQ(f.err, "error: couldn't check for updates: " + c.err + "\n") << c.name;
  }
  expect_untouched();
}

TEST_F(AgentUpdate, InstallsASignedRelease) {
  downloads_.publish("0.4.0", kRelease, signer_.sign(kRelease));
  ProgramResult r = update(exe_);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kInstalling) +
                       "Installed 0.4.0. Restart the service: systemctl --user restart kestrum-agent\n");
  EXPECT_EQ(r.exit_code, 0);

  EXPECT_EQ(test::read_file(exe_), kRelease);
  EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
  EXPECT_TRUE(test::read_file(folder_ / "kestrum-agent.prev") == original_);
  EXPECT_FALSE(fs::exists(folder_ / ".kestrum-agent.update"));
  EXPECT_FALSE(fs::exists(home_.data_dir() / "agent.log"));
  // The new program runs: it is what the service would start next.
  ProgramResult next = test::run_program(exe_, {});
  EXPECT_EQ(next.out, "kestrum-agent 0.4.0\n");
}

TEST_F(AgentUpdate, RefusesEveryTamperedRelease) {
  const std::string sig = signer_.sign(kRelease);
  const std::string sig_line = *core::minisign::decode_base64_text(test::split_lines(sig).at(1));
  struct Case {
    const char* name;
    std::string release;  // what the server sends
    std::string signature_file;
    std::string err;
  };
  const Case cases[] = {
      {"signed with another key", std::string(kRelease), signer_.sign(kRelease, /*other_key=*/true),
       "signature check failed: The signature was created with a different key than the one provided"},
      {"altered file", std::string(kRelease) + "rm -rf ~\n", sig,
       "signature check failed: The signature verification failed"},
      {"altered trusted comment", std::string(kRelease), replace_line(sig, 2, "trusted comment: kestrum-agent 9.9.9"),
       "signature check failed: The signature verification failed"},
      {"truncated signature", std::string(kRelease), replace_line(sig, 1, test::base64(sig_line.substr(0, 73))),
       "signature: Invalid encoding in minisign data"},
      {"oversized signature", std::string(kRelease), replace_line(sig, 1, test::base64(sig_line + "x")),
       "signature: Invalid encoding in minisign data"},
      {"legacy (unhashed) signature", std::string(kRelease), signer_.sign(kRelease, false, /*legacy=*/true),
       "signature check failed: Unexpected signature algorithm"},
  };
  for (const Case& c : cases) {
    downloads_.publish("0.4.0", c.release, c.signature_file);
    ProgramResult r = update(exe_);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, kInstalling) << c.name;
    EXPECT_EQ(r.err, "error: " + c.err + "\n") << c.name;
    expect_untouched();
  }
}

TEST_F(AgentUpdate, FailedDownloadLeavesTheProgram) {
  const std::string sig = signer_.sign(kRelease);
  downloads_.publish("0.4.0", kRelease, sig);
  downloads_.server.route("GET", "/release", Reply::with_status(404));
  ProgramResult r = update(exe_);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kInstalling);
  EXPECT_EQ(r.err, "error: download: http status 404\n");
  expect_untouched();

  downloads_.server.route("GET", "/release", Reply::with_status(200, std::string(kRelease)).cut_body_at(10));
  r = update(exe_);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("error: download: ")) << r.err;
  expect_untouched();
}

TEST_F(AgentUpdate, BuildWithoutKeyRefusesBeforeDownloading) {
  fs::copy_file(kNoKey, exe_, fs::copy_options::overwrite_existing);
  original_ = test::read_file(exe_);
  downloads_.publish("0.4.0", kRelease, signer_.sign(kRelease));
  ProgramResult r = update(exe_);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kInstalling);
  EXPECT_EQ(r.err, "error: this build has no updater key — reinstall with install-agent.sh\n");
  EXPECT_EQ(downloads_.server.request_count(), 1u);  // the manifest only
  expect_untouched();
}

TEST_F(AgentUpdate, SecondInstallWhileOneRunsFails) {
  downloads_.publish("0.4.0", kRelease, signer_.sign(kRelease));
  const fs::path lock_path = folder_ / ".kestrum-agent.update.lock";
  auto held = platform::try_lock_file(lock_path);  // the service's worker is installing
  ASSERT_TRUE(held && *held);
  ProgramResult r = update(exe_);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kInstalling);
  EXPECT_EQ(r.err, "error: another update is being installed (" + lock_path.string() + " is locked)\n");
  expect_untouched();
}

}  // namespace
}  // namespace kestrum::headless
