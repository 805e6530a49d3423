// The web frontend compiled into the program: every file of the frontend's build output as one
// Brotli stream, found through a static perfect-hash map that the build generates
// (cmake/embed_assets.mjs), with the SHA-256 hashes of the scripts for the content-security
// policy. Nothing is read from disk or network at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/backend.h"

namespace kestrum::app {

struct AssetEntry {
  const char* key;  // "/" + the path inside the build output
  const unsigned char* data;  // one complete Brotli stream
  std::size_t size;
};

struct PageHashesEntry {
  const char* key;
  const char* const* hashes;  // each "'sha256-<base64>'"
  std::size_t count;
};

// A hash-and-displace map: slot = (f1 + d1 * f2 + d2) mod n, (d1, d2) picked by the key's bucket.
template <class Entry>
struct PerfectMap {
  std::uint64_t hash_key;
  const std::uint32_t (*displacements)[2];
  std::size_t bucket_count;
  const Entry* entries;
  std::size_t entry_count;
};

// EMBEDDED_ASSETS: the asset map, the global script hashes and the page script hashes.
struct EmbeddedAssets {
  PerfectMap<AssetEntry> assets;
  const char* const* global_hashes;
  std::size_t global_hash_count;
  PerfectMap<PageHashesEntry> page_hashes;
};

// The frontend this program was built with (defined by the generated asset library linked in).
extern const EmbeddedAssets EMBEDDED_ASSETS;

// The bucket and slot hashes of `key` under `hash_key` (the generator computes the same).
std::uint64_t asset_key_hash(std::uint64_t hash_key, std::string_view key);

// The entry stored under `key` (normalised to begin with "/"), or nullptr.
const AssetEntry* find_asset_entry(const EmbeddedAssets& assets, std::string_view key);

// The file's bytes, decompressed on every call; nothing is cached.
std::optional<std::string> get_asset(const EmbeddedAssets& assets, std::string_view key);

// Every key with its stored (compressed) bytes.
std::vector<std::pair<std::string_view, std::string_view>> list_assets(const EmbeddedAssets& assets);

// The global script hashes followed by those of the page `key`.
std::vector<std::string> script_hashes_for(const EmbeddedAssets& assets, std::string_view key);

// The content type by the file name's extension.
std::string_view content_type_for(std::string_view path);

// Answers a request of the own origin: the path's leading "/" is dropped ("" means
// "index.html"), then the path, the path + ".html", the path + "/index.html" and "index.html" are
// tried in turn. HTML gets the Content-Security-Policy header: `csp` with a script-src directive
// of 'self' and the page's hashes. 404 "asset not found: <path>" when not even the entry page
// exists.
platform::desktop::AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view csp,
                                             std::string_view request_path);

}  // namespace kestrum::app
