// The embedded frontend built from the bridge test page: lookup, listing, the resolution order,
// the policy header with the build's script hashes, and decompression to the exact file bytes.
#include "app/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrum::app {
namespace {

const std::filesystem::path kPage = KESTRUM_BRIDGE_PAGE_DIR;
constexpr std::string_view kCsp = "default-src 'self'";

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hash_text(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string inline_script() {
  std::string html = file_bytes(kPage / "index.html");
  std::size_t start = html.find("<script>") + 8;
  return html.substr(start, html.find("</script>") - start);
}

TEST(EmbeddedAssets, EveryFileComesBackByteForByte) {
  auto listed = list_assets(EMBEDDED_ASSETS);
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& [key, packed] : listed) {
    std::string expected = file_bytes(kPage / std::string(key.substr(1)));
    auto got = get_asset(EMBEDDED_ASSETS, key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, expected) << key;
    // Without the leading "/" the key is the same asset.
    EXPECT_TRUE(get_asset(EMBEDDED_ASSETS, key.substr(1)));
    EXPECT_LT(packed.size(), expected.size()) << key;
  }
  EXPECT_FALSE(get_asset(EMBEDDED_ASSETS, "/assets/missing.js"));
  EXPECT_FALSE(get_asset(EMBEDDED_ASSETS, "/INDEX.HTML"));
}

TEST(EmbeddedAssets, HashesAreTheScriptsOfTheBuild) {
  std::string global = hash_text(file_bytes(kPage / "assets" / "bridge.js"));
  ASSERT_EQ(global.size(), 53u);
  EXPECT_EQ(script_hashes_for(EMBEDDED_ASSETS, "/assets/bridge.js"), std::vector<std::string>{global});
  EXPECT_EQ(script_hashes_for(EMBEDDED_ASSETS, "/index.html"),
            (std::vector<std::string>{global, hash_text(inline_script())}));
}

TEST(EmbeddedAssets, RequestsResolveToTheEntryPageWithItsPolicy) {
  std::string index = file_bytes(kPage / "index.html");
  std::string policy = std::string(kCsp) + "; script-src 'self' " + hash_text(file_bytes(kPage / "assets" / "bridge.js")) +
                       " " + hash_text(inline_script());
  for (std::string_view path : {"/", "", "/index.html", "index", "/settings", "/assets/", "/a/b/c?x"}) {
    auto r = serve_asset(EMBEDDED_ASSETS, kCsp, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.content_type, "text/html") << path;
    EXPECT_EQ(r.body, index) << path;
    ASSERT_EQ(r.headers.size(), 1u) << path;
    EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
    EXPECT_EQ(r.headers[0].second, policy);
  }
  auto css = serve_asset(EMBEDDED_ASSETS, kCsp, "/assets/bridge.css");
  EXPECT_EQ(css.content_type, "text/css");
  EXPECT_EQ(css.body, file_bytes(kPage / "assets" / "bridge.css"));
  EXPECT_TRUE(css.headers.empty());
  EXPECT_EQ(serve_asset(EMBEDDED_ASSETS, kCsp, "/assets/bridge.js").content_type, "text/javascript");
}

TEST(EmbeddedAssets, WithoutAnEntryPageAMissingPathIsNotFound) {
  EmbeddedAssets none{};
  auto r = serve_asset(none, kCsp, "/settings");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "asset not found: settings");
  EXPECT_TRUE(script_hashes_for(none, "/index.html").empty());
}

TEST(EmbeddedAssets, ContentTypesFollowTheExtension) {
  for (auto [path, type] : {std::pair<std::string_view, std::string_view>{"/a.woff2", "font/woff2"},
                            {"/a.svg", "image/svg+xml"},
                            {"/a.PNG", "image/png"},
                            {"/x.y/readme", "application/octet-stream"},
                            {"/a.mjs", "text/javascript"},
                            {"/a.json", "application/json"}}) {
    EXPECT_EQ(content_type_for(path), type) << path;
  }
}

}  // namespace
}  // namespace kestrum::app
