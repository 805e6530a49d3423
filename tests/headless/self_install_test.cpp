// The signed self-install on real files: downloads from a fake server, signatures in minisign's
// format, an "executable" in a temporary folder.
#include "headless/self_install.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/utf8.h"
#include "headless/updater_key.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "support/env.h"
#include "support/release_fixtures.h"
#include "support/subprocess.h"

namespace kestrum::headless {
namespace {

namespace fs = std::filesystem;
using test::Reply;

constexpr std::string_view kOldProgram = "#!/bin/sh\necho old\n";
constexpr std::string_view kRelease = "#!/bin/sh\necho 0.4.0\n\x01\x02";

class SelfInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = home_.path() / "bin";
    fs::create_directories(folder_);
    exe_ = folder_ / "kestrum-agent";
    home_.write("bin/kestrum-agent", kOldProgram);
    fs::permissions(exe_, fs::perms(0750));
  }

  sync::release::Updater updater(std::string_view key = UPDATER_PUBLIC_KEY_TEXT) {
    return test::test_updater(downloads_.manifest_url(), key, exe_, std::chrono::milliseconds(1500));
  }
  sync::release::Available release(std::string_view signature_text) {
    return sync::release::Available{"0.4.0", downloads_.release_url(), test::base64(signature_text)};
  }
  // The folder holds the old program and nothing else of ours.
  void expect_untouched() {
    EXPECT_EQ(test::read_file(exe_), kOldProgram);
    EXPECT_FALSE(fs::exists(folder_ / ".kestrum-agent.update"));
    EXPECT_FALSE(fs::exists(folder_ / "kestrum-agent.prev"));
    EXPECT_FALSE(fs::exists(folder_ / ".kestrum-agent.update.lock"));  // a failed install leaves none
  }

  test::TempHome home_;
  test::DownloadsServer downloads_;
  test::Signer signer_;
  fs::path folder_, exe_;
};

TEST_F(SelfInstallTest, InstallsVerifiedReleaseKeepingModeAndPrevious) {
  downloads_.server.route("GET", "/release", Reply::with_status(200, std::string(kRelease)));
  // Surrounding white space on the manifest's signature text is trimmed before decoding.
  sync::release::Available r = release(signer_.sign(kRelease));
  r.signature = "  " + r.signature + "\n";
  ASSERT_TRUE(install_headless_update(r, updater())) << "install";

  EXPECT_EQ(test::read_file(exe_), kRelease);
  if (test::kHasPermissionBits) {
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));  // not a fresh file's 0600 or 0644
  }
  EXPECT_EQ(test::read_file(folder_ / "kestrum-agent.prev"), kOldProgram);
  EXPECT_FALSE(fs::exists(folder_ / ".kestrum-agent.update"));

  // A second install keeps the program that was current before it.
  const std::string newer = "#!/bin/sh\necho 0.5.0\n";
  downloads_.server.route("GET", "/release", Reply::with_status(200, newer));
  ASSERT_TRUE(install_headless_update(release(signer_.sign(newer)), updater()));
  EXPECT_EQ(test::read_file(exe_), newer);
  EXPECT_EQ(test::read_file(folder_ / "kestrum-agent.prev"), kRelease);
  if (test::kHasPermissionBits) {
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0750));
  }
}

TEST_F(SelfInstallTest, NoKeyFailsBeforeAnyNetworkAccess) {
  for (std::string_view key : {std::string_view(""), std::string_view(" \n\t")}) {
    Status s = install_headless_update(release("x"), updater(key));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error_text(), "this build has no updater key — reinstall with install-agent.sh");
  }
  EXPECT_EQ(downloads_.server.request_count(), 0u);
  expect_untouched();
}

TEST_F(SelfInstallTest, DownloadFaultsLeaveTheProgramAlone) {
  const std::string sig = signer_.sign(kRelease);
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {"missing", Reply::with_status(404), "download: http status 404"},
      {"server error", Reply::with_status(500, std::string(kRelease)), "download: http status 500"},
      {"huge", Reply::with_status(200, std::string(4096, 'x')), "download: reply body too large"},
      {"slow", Reply::with_status(200, std::string(kRelease)).stall_body_at(5), "download: timeout was reached"},
      {"cut off", Reply::with_status(200, std::string(kRelease)).cut_body_at(5), ""},
  };
  for (const Case& c : cases) {
    downloads_.server.route("GET", "/release", c.reply);
    sync::release::Updater u = updater();
    u.max_download_bytes = 1024;
    Status s = install_headless_update(release(sig), u);
    ASSERT_FALSE(s) << c.name;
    if (c.error.empty()) EXPECT_TRUE(s.error_text().starts_with("download: ")) << c.name << ": " << s.error_text();
    else EXPECT_EQ(s.error_text(), c.error) << c.name;
    expect_untouched();
  }
}

TEST_F(SelfInstallTest, KeyAndSignatureErrors) {
  downloads_.server.route("GET", "/release", Reply::with_status(200, std::string(kRelease)));
  const std::string sig = signer_.sign(kRelease);
  struct Case {
    const char* name;
    std::string key;
    std::string signature;  // as the manifest carries it
    std::string error;
  };
  const Case cases[] = {
      {"key not base64", "not base64!", test::base64(sig), "base64: invalid symbol at offset 3"},
      {"key not a key file", test::base64("untrusted comment: x\nnope\n"), test::base64(sig),
       "public key: Invalid encoding in minisign data"},
      {"signature not base64", std::string(UPDATER_PUBLIC_KEY_TEXT), "%%%", "base64: invalid symbol at offset 0"},
      {"signature not a signature file", std::string(UPDATER_PUBLIC_KEY_TEXT), test::base64("hello"),
       "signature: Invalid encoding in minisign data"},
      {"another key", std::string(UPDATER_PUBLIC_KEY_TEXT), test::base64(signer_.sign(kRelease, /*other_key=*/true)),
       "signature check failed: The signature was created with a different key than the one provided"},
      {"legacy signature", std::string(UPDATER_PUBLIC_KEY_TEXT),
       test::base64(signer_.sign(kRelease, false, /*legacy=*/true)),
       "signature check failed: Unexpected signature algorithm"},
      {"other file's signature", std::string(UPDATER_PUBLIC_KEY_TEXT), test::base64(signer_.sign("other bytes")),
       "signature check failed: The signature verification failed"},
  };
  for (const Case& c : cases) {
    Status s = install_headless_update(sync::release::Available{"0.4.0", downloads_.release_url(), c.signature}, updater(c.key));
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error_text(), c.error) << c.name;
    expect_untouched();
  }
}

TEST_F(SelfInstallTest, SecondInstallWhileOneRunsIsRefused) {
  downloads_.server.route("GET", "/release", Reply::with_status(200, std::string(kRelease)));
  const fs::path lock_path = folder_ / ".kestrum-agent.update.lock";
  {
    auto held = platform::try_lock_file(lock_path);
    ASSERT_TRUE(held && *held);
    Status s = install_headless_update(release(signer_.sign(kRelease)), updater());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error_text(), "another update is being installed (" + core::path_to_utf8_lossy(lock_path) + " is locked)");
    EXPECT_EQ(downloads_.server.request_count(), 0u);
    EXPECT_EQ(test::read_file(exe_), kOldProgram);
    EXPECT_TRUE(fs::exists(lock_path));  // the holder's, left alone
  }
  // Released: the next install goes ahead, and takes its lock file away when done.
  EXPECT_TRUE(install_headless_update(release(signer_.sign(kRelease)), updater()));
  EXPECT_EQ(test::read_file(exe_), kRelease);
  EXPECT_FALSE(fs::exists(lock_path));
}

// The system's text for a folder where a file is wanted.
const std::string kIsADirectory = test::is_a_directory_text();

TEST_F(SelfInstallTest, ReplaceErrors) {
  Status s = replace_running_binary(kRelease, "kestrum-agent");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error_text(), "binary has no parent directory");

  // The temporary name is taken by a folder: nothing can be written.
  fs::create_directories(folder_ / ".kestrum-agent.update" / "x");
  s = replace_running_binary(kRelease, exe_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error_text(), "write " + core::path_to_utf8_lossy(folder_ / ".kestrum-agent.update") + ": " + kIsADirectory);
  EXPECT_EQ(test::read_file(exe_), kOldProgram);
  fs::remove_all(folder_ / ".kestrum-agent.update");

  // The executable's name is taken by a folder: the rename fails and the temporary file goes.
  const fs::path taken = folder_ / "taken";
  fs::create_directories(taken / "x");
  s = replace_running_binary(kRelease, taken);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error_text(), "replace " + core::path_to_utf8_lossy(taken) + ": " + kIsADirectory);
  EXPECT_FALSE(fs::exists(folder_ / ".taken.update"));
}

TEST_F(SelfInstallTest, MissingExecutableGetsProgramBits) {
  fs::remove(exe_);
  ASSERT_TRUE(replace_running_binary(kRelease, exe_));
  EXPECT_EQ(test::read_file(exe_), kRelease);
  if (test::kHasPermissionBits) {
    EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0755));
  }
  EXPECT_FALSE(fs::exists(folder_ / "kestrum-agent.prev"));
}

// The trusted comment is signed with the release: one that names another version than the
// manifest offers (an older release under a higher number) is refused; one that names none is
// accepted as before.
TEST_F(SelfInstallTest, SignedVersionMustMatchTheManifest) {
  downloads_.server.route("GET", "/release", Reply::with_status(200, std::string(kRelease)));
  for (const char* comment : {"kestrum-agent 0.3.9", "timestamp:1765944306\tversion:0.3.9\tfile:kestrum-agent"}) {
    Status s = install_headless_update(release(signer_.sign(kRelease, false, false, comment)), updater());
    ASSERT_FALSE(s) << comment;
    EXPECT_EQ(s.error_text(), "signature is for version 0.3.9, but the manifest offers 0.4.0") << comment;
    expect_untouched();
  }
  for (const char* comment : {"timestamp:1765944306\tfile:kestrum-agent", "version: 0.4.0"}) {
    ASSERT_TRUE(install_headless_update(release(signer_.sign(kRelease, false, false, comment)), updater())) << comment;
    EXPECT_EQ(test::read_file(exe_), kRelease);
  }
}

TEST(SignedVersion, NamedVersionsInTrustedComments) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"kestrum-agent 0.3.9", "0.3.9"},
      {"kestrum-agent  0.4.0-rc.1+build5 linux", "0.4.0-rc.1+build5"},
      {"version:1.2.3", "1.2.3"},
      {"timestamp:1\tversion: 2.0.0\tfile:x", "2.0.0"},
      {"release of kestrum-agent 0.5.0", "0.5.0"},
      {"timestamp:1765944306\tfile:kestrum-agent", std::nullopt},
      {"file:kestrum-agent-0.3.9", std::nullopt},  // a file name, not a version
      {"kestrum-agent version", std::nullopt},
      {"myversion:1.0.0", std::nullopt},
      {"kestrum-agent0.3.9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, version] : cases) EXPECT_EQ(signed_version(comment), version) << comment;
}

TEST_F(SelfInstallTest, PreviousIsACopyWhenNoHardLinkCanBeMade) {
  const HardLink refused = [](const fs::path&, const fs::path&, std::error_code& ec) {
    ec = std::make_error_code(std::errc::cross_device_link);
  };
  keep_previous(exe_, folder_ / "kestrum-agent.prev", refused);
  EXPECT_EQ(test::read_file(folder_ / "kestrum-agent.prev"), kOldProgram);
  EXPECT_EQ(fs::hard_link_count(exe_), 1u);  // a copy, not a second name of the program

  // A hard link where the folder allows one, replacing an older backup.
  keep_previous(exe_, folder_ / "kestrum-agent.prev");
  EXPECT_TRUE(fs::equivalent(exe_, folder_ / "kestrum-agent.prev"));
}

#ifndef _WIN32  // the program's path read from a link, as /proc/self/exe is
TEST_F(SelfInstallTest, UnknownExecutablePathAnswersTheSystemsText_Linux) {
  sync::release::Updater u = updater();
  u.executable_path = [this] { return platform::executable_path_from_link(folder_ / "no-such-link"); };
  Status s = install_headless_update(release(signer_.sign(kRelease)), u);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error_text(), "No such file or directory");
  expect_untouched();
}
#endif

// A running agent's executable is replaced under it: Linux names the running file
// "<path> (deleted)" afterwards, Windows refuses to replace it unless it is first moved aside. Either
// way the running agent's own later install must still target <path>, and <path> holds the new file.
TEST(ExecutablePath, OfAReplacedRunningProgramIsItsPath) {
  test::TempHome home;
  const fs::path program = home.path() / "kestrum-agent.exe";
  fs::copy_file(KESTRUM_REPLACED_EXE, program);
  fs::copy_file(KESTRUM_REPLACED_EXE, home.path() / "new");
  {
    std::ofstream mark(home.path() / "new", std::ios::binary | std::ios::app);
    mark << "new release";  // tells the new file from the old one
  }
  const auto new_size = fs::file_size(home.path() / "new");
  test::ProgramResult r = test::run_program(program, {core::path_to_utf8_lossy(home.path() / "new")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
#ifdef _WIN32
  EXPECT_EQ(r.out, core::path_to_utf8_lossy(program) + "\r\n");
  EXPECT_TRUE(fs::exists(home.path() / "new.old"));  // the replaced program, moved aside while it ran
#else
  EXPECT_EQ(r.out, core::path_to_utf8_lossy(program) + "\n");
#endif
  EXPECT_EQ(fs::file_size(program), new_size);
  EXPECT_FALSE(fs::exists(home.path() / "new"));
}

TEST(UpdateFileStem, FallsBackForNamesThatAreNotText) {
  EXPECT_EQ(update_file_stem("/opt/k/agent"), "agent");
#ifndef _WIN32  // Windows names are UTF-16: every one reads as text
  EXPECT_EQ(update_file_stem("/opt/k/agent\xff"), "kestrum-agent");
#endif
}

}  // namespace
}  // namespace kestrum::headless
