#include "support/release_fixtures.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

#include "core/json_writer.h"
#include "sync/release_manifest.h"
#include "platform/http.h"

namespace kestrum::test {
namespace {

namespace fs = std::filesystem;

std::string q(const std::string& s) { return "'" + s + "'"; }

void run(const fs::path& dir, const std::string& cmd) {
  const std::string full = "cd " + q(dir.string()) + " && " + cmd + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
}

std::string json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

}  // namespace

fs::path test_key_dir() { return fs::path(KESTRUM_FIXTURES_DIR) / "updater"; }

Signer::Signer(const fs::path& dir) : dir_(dir) { fs::create_directories(dir_); }

void Signer::make_other_key() {
  if (have_other_) return;
  run(dir_, "minisign -G -W -p other.pub -s other.key");
  have_other_ = true;
}

std::string Signer::sign(std::string_view bytes, bool other_key, bool legacy, std::string_view trusted_comment) {
  if (other_key) make_other_key();
  const fs::path key = other_key ? dir_ / "other.key" : test_key_dir() / "test.key";
  {
    std::ofstream f(dir_ / "file", std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::remove(dir_ / "file.minisig");
  run(dir_, "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(key.string()) +
                " -m file -x file.minisig -t " + q(std::string(trusted_comment)));
  return read_file(dir_ / "file.minisig");
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string manifest_json(std::string_view version, std::string_view platform, std::string_view url,
                          std::string_view signature) {
  return "{\"version\": " + json_string(version) + ", \"platforms\": {" + json_string(platform) +
         ": {\"url\": " + json_string(url) + ", \"signature\": " + json_string(signature) + "}}}";
}

void DownloadsServer::publish(std::string_view version, std::string_view release, std::string_view signature_text) {
  const std::string manifest = manifest_json(version, release::platform_key(), release_url(), base64(signature_text));
  server.route("GET", manifest_path, Reply::json(200, manifest));
  server.route("GET", "/release", Reply::with_status(200, std::string(release)));
}

release::Updater test_updater(std::string manifest_url, std::string_view key_text, fs::path executable,
                              std::chrono::milliseconds limit, std::string_view current_version) {
  release::Updater u;
  u.manifest_url = std::move(manifest_url);
  u.public_key_text = key_text;
  u.current_version = current_version;
  u.platform_key = release::platform_key();
  u.make_client = [limit]() -> Result<HttpClient> {
    Result<HttpClient> base = release::update_http_client();
    if (!base) return base;
    HttpClient::Options options = base->options();
    options.connect_timeout = limit;
    options.head_timeout = limit;
    options.body_timeout = limit;
    Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
    if (!transport) return transport.error();
    return HttpClient(std::move(*transport), std::move(options));
  };
  u.executable_path = [executable = std::move(executable)]() -> Result<fs::path> { return executable; };
  u.download_timeout = limit;
  return u;
}

}  // namespace kestrum::test
