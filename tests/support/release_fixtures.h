// Releases for update tests: files signed in minisign's format with the committed test key (or a
// key made on the spot), manifests naming them, and a fake downloads server that serves both.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sync/device_api.h"
#include "sync/release_update.h"
#include "support/fake_server.h"
#include "support/minisign_signer.h"
#include "support/temp_home.h"

namespace kestrum::test {

// The committed test key pair: tests/fixtures/updater/test.{pub,key,pub.b64}. It signs nothing real.
std::filesystem::path test_key_dir();

// Signs in minisign's format (support/minisign_signer.h).
class Signer {
 public:

  // The signature file text of `bytes`, made with the test key (or the key `other_key()` made),
  // prehashed unless `legacy`.
  std::string sign(std::string_view bytes, bool other_key = false, bool legacy = false,
                   std::string_view trusted_comment = "kestrum-agent 0.4.0");

 private:
  std::string other_secret_;  // made on first use
};

// {"version": <version>, "platforms": {<platform>: {"url": <url>, "signature": <signature>}}}
std::string manifest_json(std::string_view version, std::string_view platform, std::string_view url,
                          std::string_view signature);

// A fake downloads host: the manifest at `manifest_path`, the release at /release.
struct DownloadsServer {
  FakeServer server;
  std::string manifest_path = "/agent/latest.json";
  std::string manifest_url() const { return server.url() + manifest_path; }
  std::string release_url() const { return server.url() + "/release"; }
  // Serves a manifest of `version` for this platform pointing at /release, and `release` there.
  void publish(std::string_view version, std::string_view release, std::string_view signature_text);
};

// An updater for in-process tests: the given key, a client with short time limits, `executable` as
// the running program and `current_version` as its version.
sync::release::Updater test_updater(std::string manifest_url, std::string_view key_text, std::filesystem::path executable,
                              std::chrono::milliseconds limit = std::chrono::seconds(5),
                              std::string_view current_version = sync::HEADLESS_VERSION);

}  // namespace kestrum::test
