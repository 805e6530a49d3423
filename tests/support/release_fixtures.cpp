#include "support/release_fixtures.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/json_writer.h"
#include "sync/release_manifest.h"
#include "platform/http.h"
#include "support/minisign_signer.h"
#include "support/source_tree.h"

namespace kestrum::test {
namespace {

namespace fs = std::filesystem;

std::string json_string(std::string_view text) {
  std::string out;
  core::json::append_quoted(out, text);
  return out;
}

}  // namespace

fs::path test_key_dir() { return fixtures_dir() / "updater"; }

std::string Signer::sign(std::string_view bytes, bool other_key, bool legacy, std::string_view trusted_comment) {
  if (other_key && other_secret_.empty()) other_secret_ = minisign_signer::generate().secret_text;
  const std::string key = other_key ? other_secret_ : read_file(test_key_dir() / "test.key");
  return minisign_signer::sign(key, bytes, legacy, trusted_comment);
}

std::string manifest_json(std::string_view version, std::string_view platform, std::string_view url,
                          std::string_view signature) {
  return "{\"version\": " + json_string(version) + ", \"platforms\": {" + json_string(platform) +
         ": {\"url\": " + json_string(url) + ", \"signature\": " + json_string(signature) + "}}}";
}

void DownloadsServer::publish(std::string_view version, std::string_view release, std::string_view signature_text) {
  const std::string manifest = manifest_json(version, sync::release::platform_key(), release_url(), base64(signature_text));
  server.route("GET", manifest_path, Reply::json(200, manifest));
  server.route("GET", "/release", Reply::with_status(200, std::string(release)));
}

sync::release::Updater test_updater(std::string manifest_url, std::string_view key_text, fs::path executable,
                              std::chrono::milliseconds limit, std::string_view current_version) {
  sync::release::Updater u;
  u.manifest_url = std::move(manifest_url);
  u.public_key_text = key_text;
  u.current_version = current_version;
  u.platform_key = sync::release::platform_key();
  u.make_client = [limit]() -> Result<sync::HttpClient> {
    Result<sync::HttpClient> base = sync::release::update_http_client();
    if (!base) return base;
    sync::HttpClient::Options options = base->options();
    options.connect_timeout = limit;
    options.head_timeout = limit;
    options.body_timeout = limit;
    Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
    if (!transport) return transport.error();
    return sync::HttpClient(std::move(*transport), std::move(options));
  };
  u.executable_path = [executable = std::move(executable)]() -> Result<fs::path> { return executable; };
  u.download_timeout = limit;
  return u;
}

}  // namespace kestrum::test
