#include "app/assets.h"

#include <brotli/decode.h>

#include <array>

namespace kestrum::app {
namespace {

// 64-bit FNV-1a with the map's hash key folded into the offset basis.
std::uint64_t fnv1a(std::uint64_t basis, std::string_view key) {
  std::uint64_t h = basis;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

template <class Entry>
const Entry* perfect_find(const PerfectMap<Entry>& map, std::string_view key) {
  if (map.entry_count == 0 || map.bucket_count == 0) return nullptr;
  std::uint64_t h = asset_key_hash(map.hash_key, key);
  std::uint64_t bucket = (h >> 32) % map.bucket_count;
  std::uint64_t f1 = h & 0xffffffffULL;
  std::uint64_t f2 = ((h >> 16) & 0xffffffffULL) | 1;
  const auto& d = map.displacements[bucket];
  std::uint64_t slot = (f1 + static_cast<std::uint64_t>(d[0]) * f2 + d[1]) % map.entry_count;
  const Entry& e = map.entries[slot];
  return std::string_view(e.key) == key ? &e : nullptr;
}

std::string normalise(std::string_view key) {
  std::string k;
  if (!key.starts_with('/')) k.push_back('/');
  k.append(key);
  return k;
}

std::optional<std::string> decompress(const AssetEntry& e) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 16384> buf{};
  const std::uint8_t* next_in = e.data;
  std::size_t avail_in = e.size;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buf.data();
    std::size_t avail_out = buf.size();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

std::uint64_t asset_key_hash(std::uint64_t hash_key, std::string_view key) {
  return fnv1a(0xcbf29ce484222325ULL ^ hash_key, key);
}

const AssetEntry* find_asset_entry(const EmbeddedAssets& assets, std::string_view key) {
  return perfect_find(assets.assets, normalise(key));
}

std::optional<std::string> get_asset(const EmbeddedAssets& assets, std::string_view key) {
  const AssetEntry* e = find_asset_entry(assets, key);
  if (e == nullptr) return std::nullopt;
  return decompress(*e);
}

std::vector<std::pair<std::string_view, std::string_view>> list_assets(const EmbeddedAssets& assets) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (std::size_t i = 0; i < assets.assets.entry_count; ++i) {
    const AssetEntry& e = assets.assets.entries[i];
    out.emplace_back(e.key, std::string_view(reinterpret_cast<const char*>(e.data), e.size));
  }
  return out;
}

std::vector<std::string> script_hashes_for(const EmbeddedAssets& assets, std::string_view key) {
  std::vector<std::string> out(assets.global_hashes, assets.global_hashes + assets.global_hash_count);
  if (const PageHashesEntry* page = perfect_find(assets.page_hashes, normalise(key))) {
    out.insert(out.end(), page->hashes, page->hashes + page->count);
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},     {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".ttf", "font/ttf"},         {".txt", "text/plain"},        {".wasm", "application/wasm"},
      {".map", "application/json"}, {".webmanifest", "application/manifest+json"},
  };
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

platform::desktop::AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view csp,
                                             std::string_view request_path) {
  std::string_view path = request_path;
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string p = path.empty() ? std::string("index.html") : std::string(path);
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "index.html"};
  for (const std::string& c : candidates) {
    const AssetEntry* e = find_asset_entry(assets, c);
    if (e == nullptr) continue;
    std::optional<std::string> body = decompress(*e);
    if (!body) break;
    platform::desktop::AssetResponse r;
    r.content_type = std::string(content_type_for(c));
    r.body = std::move(*body);
    if (r.content_type == "text/html") {
      std::string policy(csp);
      policy += "; script-src 'self'";
      for (const std::string& h : script_hashes_for(assets, c)) {
        policy += ' ';
        policy += h;
      }
      r.headers.emplace_back("Content-Security-Policy", std::move(policy));
    }
    return r;
  }
  platform::desktop::AssetResponse r;
  r.status = 404;
  r.content_type = "text/plain";
  r.body = "asset not found: " + p;
  return r;
}

}  // namespace kestrum::app
