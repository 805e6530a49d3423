#include "sync/release_manifest.h"

#include <array>
#include <charconv>

#include "platform/build_os.h"
#include "core/text.h"

namespace kestrum::sync::release {

using core::json::field;
using core::json::Presence;

namespace {

constexpr std::array<core::json::FieldSpec<PlatformEntry>, 2> kPlatformEntryFields = {
    field<&PlatformEntry::url>("url", Presence::kRequired),
    field<&PlatformEntry::signature>("signature", Presence::kRequired),
};

constexpr std::array<core::json::FieldSpec<Manifest>, 2> kManifestFields = {
    field<&Manifest::version>("version", Presence::kRequired),
    field<&Manifest::platforms>("platforms", Presence::kRequired),
};

std::optional<std::uint64_t> parse_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;  // overflow
  return value;
}

}  // namespace

const core::json::RecordSpec<PlatformEntry>& record_spec(std::type_identity<PlatformEntry>) {
  static constexpr core::json::RecordSpec<PlatformEntry> spec{"PlatformEntry", kPlatformEntryFields, 2};
  return spec;
}

const core::json::RecordSpec<Manifest>& record_spec(std::type_identity<Manifest>) {
  static constexpr core::json::RecordSpec<Manifest> spec{"Manifest", kManifestFields, 2};
  return spec;
}

bool read_value(core::json::Reader& r, std::map<std::string, PlatformEntry>& out) {
  out.clear();
  if (!r.begin_object()) return false;
  std::string scratch;
  std::string_view key;
  bool has = false;
  while (r.next_key(has, key, scratch) && has) {
    std::string name(key);
    PlatformEntry entry;
    if (!r.read_colon() || !core::json::read_value(r, entry)) return false;
    out.insert_or_assign(std::move(name), std::move(entry));
  }
  return !r.failed() && r.end_object();
}

void write_value(core::json::Writer& w, const std::map<std::string, PlatformEntry>& value) {
  w.begin_object();
  for (const auto& [name, entry] : value) {
    w.key(name);
    core::json::write_value(w, entry);
  }
  w.end_object();
}

Result<Manifest> parse_manifest(std::string_view text) { return core::json::parse<Manifest>(text); }

std::string platform_key() {
  std::string key(platform::os_word());
  key += '-';
  key += platform::kArchWord;
  return key;
}

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  text = core::trim_unicode_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;  // too few or too many parts
    std::optional<std::uint64_t> value = parse_part(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[i] = *value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return VersionTriple{parts[0], parts[1], parts[2]};
}

}  // namespace kestrum::sync::release
