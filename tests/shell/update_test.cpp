// The desktop's update check and install against a fake downloads host, with releases signed in
// minisign's format (the committed test key, or a key made in the test) and an "executable" in a
// temporary folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/file_ops.h"
#include "shell/shell_world.h"
#include "shell/update.h"
#include "sync/release_manifest.h"
#include "support/release_fixtures.h"
#include "support/temp_home.h"

namespace kestrum::shell {
namespace {

namespace fs = std::filesystem;
using test::Reply;

constexpr std::string_view kOldProgram = "#!/bin/sh\necho 0.3.11\n";
constexpr std::string_view kRelease = "#!/bin/sh\necho 0.3.12\n\x01\x02";
constexpr std::string_view kManifestPath = "/desktop/latest.json";

std::string ok(const std::string& v) { return R"({"ok":)" + v + "}"; }
std::string err(const std::string& e) { return R"({"err":")" + e + R"("})"; }

// Exit requests made of the application: carried out at once on the UI thread, else queued for it.
std::size_t exits_asked(const test::CommandWorld& w) {
  return static_cast<std::size_t>(w.backend->quit_calls()) + w.backend->pending_tasks();
}

std::string test_key() { return test::read_file(test::test_key_dir() / "test.pub.b64"); }

// A downloads host, a program folder with the old executable, and a command world whose updater
// points at both.
class DesktopUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)take_stored_update();
    downloads_.manifest_path = std::string(kManifestPath);
    folder_ = home_.path() / "opt" / "kestrum";
    fs::create_directories(folder_);
    exe_ = folder_ / "kestrum_agent";
    home_.write("opt/kestrum/kestrum_agent", kOldProgram);
    fs::permissions(exe_, fs::perms(0751));
  }

  sync::release::Updater updater() const {
    sync::release::Updater u = test::test_updater(downloads_.manifest_url(), key_, exe_, std::chrono::milliseconds(1500),
                                            "0.3.11");
    u.max_download_bytes = max_download_;
    return u;
  }

  std::unique_ptr<test::CommandWorld> world(bool test_mode = false) {
    return std::make_unique<test::CommandWorld>(test_mode, core::default_config(), [this](ShellPlugs& p) {
      p.is_packaged = [this] { return packaged_; };
      p.make_updater = [this](const app::AppContext& c) -> Result<sync::release::Updater> {
        EXPECT_EQ(c.package.version_text(), "0.3.11");
        if (no_updater_) return make_error("this build has no updater key");
        return updater();
      };
    });
  }

  void publish(std::string_view version, std::string_view release, bool other_key = false) {
    downloads_.publish(version, release, signer_.sign(release, other_key, false, "kestrum-agent " + std::string(version)));
  }

  std::vector<std::string> update_log() const {
    std::vector<std::string> out;
    const std::string all = test::log_messages(home_);
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(at, end - at);
      if (line.starts_with("update")) out.push_back(line);
      at = end + 1;
    }
    return out;
  }

  // The old program in place, with its mode, and nothing else of an install beside it.
  void expect_untouched() {
    EXPECT_EQ(test::read_file(exe_), kOldProgram);
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0751));
    EXPECT_FALSE(fs::exists(folder_ / "kestrum_agent.prev"));
    EXPECT_FALSE(fs::exists(folder_ / ".kestrum_agent.update"));
  }

  test::TempHome home_;
  test::DownloadsServer downloads_;
  test::Signer signer_;
  std::string key_ = test_key();
  fs::path folder_, exe_;
  bool packaged_ = false, no_updater_ = false;
  std::size_t max_download_ = sync::release::RELEASE_MAX_BYTES;
};

TEST_F(DesktopUpdate, CheckAnswersByModeBuildAndVersion) {
  // Test mode and a packaged build answer null without asking anything.
  EXPECT_EQ(world(true)->call_async("check_update"), ok("null"));
  packaged_ = true;
  {
    auto w = world();
    EXPECT_EQ(w->call("distribution"), ok(R"("store")"));
    EXPECT_EQ(w->call_async("check_update"), ok("null"));
    EXPECT_EQ(w->call_async("install_update"), err("updates come from the store this build was installed from"));
  }
  EXPECT_EQ(downloads_.server.request_count(), 0u);
  packaged_ = false;

  // An updater that cannot be built: its text, nothing logged.
  no_updater_ = true;
  EXPECT_EQ(world()->call_async("check_update"), err("this build has no updater key"));
  no_updater_ = false;

  auto w = world();
  // The same or an older version, or one that is not a version: nothing to install.
  for (const char* version : {"0.3.11", "0.3.9", "v0.3.11", "0.4"}) {
    publish(version, kRelease);
    EXPECT_EQ(w->call_async("check_update"), ok("null")) << version;
  }
  EXPECT_TRUE(w->log->with_prefix("offer_update").empty());
  EXPECT_FALSE(take_stored_update());

  // A newer one: answered, stored and offered in the tray; a later one relabels the offer.
  publish("0.3.12", kRelease);
  EXPECT_EQ(w->call_async("check_update"), ok(R"("0.3.12")"));
  publish("0.3.13", kRelease);
  EXPECT_EQ(w->call_async("check_update"), ok(R"("0.3.13")"));
  EXPECT_EQ(w->log->with_prefix("offer_update"), (std::vector<std::string>{"offer_update 0.3.12", "offer_update 0.3.13"}));
  // A check that finds nothing empties the store.
  publish("0.3.11", kRelease);
  EXPECT_EQ(w->call_async("check_update"), ok("null"));
  EXPECT_FALSE(take_stored_update());

  // A failing check: its text, and exactly one log line.
  downloads_.server.route("GET", std::string(kManifestPath), Reply::with_status(503));
  EXPECT_EQ(w->call_async("check_update"), err("http status 503"));
  EXPECT_EQ(update_log(), std::vector<std::string>{"update check: http status 503"});
  expect_untouched();
  EXPECT_EQ(exits_asked(*w), 0u);  // no restart asked for
}

TEST_F(DesktopUpdate, InstallTakesTheStoredUpdateAndAsksForARestart) {
  auto w = world();
  publish("0.3.12", kRelease);
  ASSERT_EQ(w->call_async("check_update"), ok(R"("0.3.12")"));
  const std::size_t manifest_gets = downloads_.server.request_count();
  EXPECT_EQ(w->call_async("install_update"), ok("null"));
  // The stored update was installed without a second check: one more request, the download.
  EXPECT_EQ(downloads_.server.request_count(), manifest_gets + 1);
  EXPECT_EQ(test::read_file(exe_), kRelease);
  EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0751));
  EXPECT_EQ(test::read_file(folder_ / "kestrum_agent.prev"), kOldProgram);
  EXPECT_EQ(fs::status(folder_ / "kestrum_agent.prev").permissions(), fs::perms(0751));
  EXPECT_EQ(update_log(), std::vector<std::string>{"update: installing 0.3.12"});
  EXPECT_EQ(exits_asked(*w), 1u);  // the restart exit

  // Before the restart has happened, another install (a newer release meanwhile) changes nothing
  // on disk, so ".prev" keeps the old program; it only asks for the restart again.
  publish("0.3.13", "#!/bin/sh\necho 0.3.13\n");
  const std::size_t before_second = downloads_.server.request_count();
  EXPECT_EQ(w->call_async("install_update"), ok("null"));
  EXPECT_EQ(downloads_.server.request_count(), before_second);
  EXPECT_EQ(test::read_file(exe_), kRelease);
  EXPECT_EQ(test::read_file(folder_ / "kestrum_agent.prev"), kOldProgram);
  EXPECT_EQ(exits_asked(*w), 2u);
}

TEST_F(DesktopUpdate, InstallWithNothingStoredChecksFirst) {
  auto w = world();
  // Nothing stored and nothing newer: the install checks, finds nothing and changes nothing.
  publish("0.3.11", kRelease);
  EXPECT_EQ(w->call_async("install_update"), ok("null"));
  expect_untouched();
  EXPECT_EQ(exits_asked(*w), 0u);
  // Nothing stored and a newer release: checked and installed in one call.
  publish("0.3.12", kRelease);
  EXPECT_EQ(w->call_async("install_update"), ok("null"));
  EXPECT_EQ(test::read_file(exe_), kRelease);
  EXPECT_EQ(exits_asked(*w), 1u);
}

// Every bad input ends in a clear answer and one log line, with the program file untouched and the
// agent running.
TEST_F(DesktopUpdate, TamperedOrBrokenReleasesAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string answer_start;  // the answer's beginning
    bool logged_as_install;    // false: the check inside the install failed (nothing logged)
  };
  const std::string good_sig = signer_.sign(kRelease, false, false, "kestrum-agent 0.3.12");
  auto manifest = [&](std::string_view platform, std::string_view url, std::string_view sig) {
    downloads_.server.route("GET", std::string(kManifestPath),
                            Reply::json(200, test::manifest_json("0.3.12", platform, url, test::base64(sig))));
  };
  const std::string ours = sync::release::platform_key();
  std::optional<platform::FileLock> held;
  const Case cases[] = {
      {"manifest missing", [&] { downloads_.server.route("GET", std::string(kManifestPath), Reply::with_status(404)); },
       "http status 404", false},
      {"manifest huge",
       [&] {
         downloads_.server.route("GET", std::string(kManifestPath),
                                 Reply::json(200, "{\"version\":\"" + std::string(sync::release::MANIFEST_MAX_BYTES, '1') + "\"}"));
       },
       "", false},
      {"another platform only", [&] { manifest("windows-x86_64", downloads_.release_url(), good_sig); },
       "0.3.12 has no " + ours + " build", false},
      {"release missing",
       [&] {
         manifest(ours, downloads_.release_url(), good_sig);
         downloads_.server.route("GET", "/release", Reply::with_status(404));
       },
       "download: http status 404", true},
      {"unsigned", [&] { publish("0.3.12", kRelease); manifest(ours, downloads_.release_url(), ""); }, "", true},
      {"signed with another key", [&] { publish("0.3.12", kRelease, true); },
       "signature check failed: The signature was created with a different key", true},
      {"bytes changed after signing",
       [&] {
         publish("0.3.12", kRelease);
         downloads_.server.route("GET", "/release", Reply::with_status(200, std::string(kRelease) + "x"));
       },
       "signature check failed", true},
      {"signed as another version",
       [&] {
         downloads_.publish("0.3.12", kRelease, signer_.sign(kRelease, false, false, "kestrum-agent 0.3.1"));
       },
       "signature is for version 0.3.1, but the manifest offers 0.3.12", true},
      {"download cut short",
       [&] {
         publish("0.3.12", kRelease);
         downloads_.server.route("GET", "/release", Reply::with_status(200, std::string(kRelease)).cut_body_at(5));
       },
       "download: ", true},
      {"release over the size cap",
       [&] {
         publish("0.3.12", kRelease);
         max_download_ = 8;
       },
       "download: ", true},
      {"another install at the same time",
       [&] {
         publish("0.3.12", kRelease);
         auto lock = platform::try_lock_file(folder_ / ".kestrum_agent.update.lock");
         ASSERT_TRUE(lock && *lock);
         held = std::move(**lock);
       },
       "another update is being installed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    max_download_ = sync::release::RELEASE_MAX_BYTES;
    held.reset();
    fs::remove(home_.data_dir() / "agent.log");
    c.arrange();
    auto w = world();
    const std::string answer = w->call_async("install_update");
    EXPECT_TRUE(answer.starts_with(R"({"err":")" + c.answer_start)) << answer;
    std::vector<std::string> lines = update_log();
    if (c.logged_as_install) {
      ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
      EXPECT_EQ(lines[0], "update: installing 0.3.12");
      EXPECT_TRUE(lines[1].starts_with("update install: " + c.answer_start)) << lines[1];
    } else {
      EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
    }
    expect_untouched();
    EXPECT_EQ(exits_asked(*w), 0u);  // the agent keeps running
    // The program still runs.
    EXPECT_EQ(std::system((exe_.string() + " >/dev/null").c_str()), 0);
  }
}

TEST_F(DesktopUpdate, AnUnwritableProgramFolderIsRefused) {
  publish("0.3.12", kRelease);
  fs::path blocked = folder_;
  if (::geteuid() == 0) {
    // Permission bits do not bind root: a folder of a read-only file system does.
    exe_ = "/proc/kestrum_agent";
  } else {
    fs::permissions(folder_, fs::perms(0555));
  }
  auto w = world();
  const std::string answer = w->call_async("install_update");
  EXPECT_TRUE(answer.starts_with(R"({"err":"write )")) << answer;
  EXPECT_EQ(update_log().size(), 2u);
  EXPECT_EQ(exits_asked(*w), 0u);
  fs::permissions(blocked, fs::perms(0755));
  exe_ = blocked / "kestrum_agent";
  expect_untouched();
}

}  // namespace
}  // namespace kestrum::shell
