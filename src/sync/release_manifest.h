// The release manifest both agents update from, and the version rule it is compared by.
//
//   {"version": "0.4.0",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of a .minisig>"}}}
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json_record.h"
#include "base/result.h"

namespace kestrum::sync::release {

// One platform's download: the executable's URL and the base64 text of its minisign signature file.
struct PlatformEntry {
  std::string url;
  std::string signature;
  friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

struct Manifest {
  std::string version;  // compared with parse_version_triple; kept exactly as written
  std::map<std::string, PlatformEntry> platforms;  // a key given twice: the later entry counts
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

const core::json::RecordSpec<PlatformEntry>& record_spec(std::type_identity<PlatformEntry>);
const core::json::RecordSpec<Manifest>& record_spec(std::type_identity<Manifest>);

// The "platforms" object: platform key to entry.
bool read_value(core::json::Reader& r, std::map<std::string, PlatformEntry>& out);
void write_value(core::json::Writer& w, const std::map<std::string, PlatformEntry>& value);

// Reads a manifest text; errors are the JSON reader's messages.
Result<Manifest> parse_manifest(std::string_view text);

// This build's key in "platforms": "{os}-{arch}", "linux-x86_64" on this build.
std::string platform_key();

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// "0.4.0", "v0.4.0", " vv1.2.3 ": white space trimmed, every leading lower-case "v" removed, then
// exactly three "."-separated unsigned 64-bit decimals (digits with at most one leading "+").
// Anything else ("0.4", "0.4.0.1", "0.4.0-beta", "V0.4.0") is nothing.
std::optional<VersionTriple> parse_version_triple(std::string_view text);

}  // namespace kestrum::sync::release
