// The update check: fetch the release manifest, compare its version with ours and pick this
// platform's download. Used by `update`, `status` and the run loop's update worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "kestrum/build_settings.h"
#include "sync/http_client.h"

namespace kestrum::headless {

inline constexpr std::uint64_t UPDATE_CHECK_CONNECT_TIMEOUT_SECS = 10;
inline constexpr std::uint64_t UPDATE_CHECK_TIMEOUT_SECS = 30;
inline constexpr std::uint64_t UPDATE_DOWNLOAD_TIMEOUT_SECS = 600;
// A manifest is a few hundred bytes; anything near this is not one.
inline constexpr std::size_t MANIFEST_MAX_BYTES = std::size_t{1} << 20;
// The release is held in memory while it is verified. The agent is a few megabytes; this bound
// leaves room for growth while keeping a hostile or broken download from exhausting memory.
inline constexpr std::size_t RELEASE_MAX_BYTES = std::size_t{256} << 20;

inline constexpr std::string_view DEFAULT_UPDATE_MANIFEST_URL = build::kUpdateManifestUrl;
inline constexpr const char* UPDATE_URL_ENV = "KESTRUM_UPDATE_URL";

// The outcomes of a check (and, with `Installed`, of the update worker).
struct UpToDate {
  friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
struct Available {
  std::string version;    // the manifest's version text exactly as written
  std::string url;        // this platform's download
  std::string signature;  // base64 of its minisign signature file
  friend bool operator==(const Available&, const Available&) = default;
};
struct Failed {
  std::string text;
  friend bool operator==(const Failed&, const Failed&) = default;
};

using UpdateCheck = std::variant<UpToDate, Available, Failed>;

// What a check and an install work with. The program's own (`program_updater`) reads the manifest
// URL from the environment and takes the key built into the program; tests build one with a key of
// their own, clients with short time limits and an executable in a temporary folder.
struct Updater {
  std::string manifest_url;
  std::string_view public_key_text;
  std::string platform_key;
  std::function<Result<HttpClient>()> make_client;
  // The running executable (resolved to its final path by the install).
  std::function<Result<std::filesystem::path>()> executable_path;
  // Bounds on the download's head and then its body.
  std::chrono::milliseconds download_timeout{std::chrono::seconds(UPDATE_DOWNLOAD_TIMEOUT_SECS)};
  std::size_t max_download_bytes = RELEASE_MAX_BYTES;
};

// The HTTP client of checks and installs: connect within 10 s, the reply's head within 30 s and
// its body within another 30 s, no default headers, redirects followed to http and https only, a
// reply body of at most MANIFEST_MAX_BYTES. The error is the HTTP library's text. A download
// replaces both bounds with UPDATE_DOWNLOAD_TIMEOUT_SECS and the size limit with RELEASE_MAX_BYTES.
Result<HttpClient> update_http_client();

// KESTRUM_UPDATE_URL when it is set, valid UTF-8 and not empty (used exactly as it stands: a URL
// that is not http or https fails the check), else DEFAULT_UPDATE_MANIFEST_URL.
std::string update_manifest_url();

// The program's updater: the URL above, UPDATER_PUBLIC_KEY_TEXT, this build's platform key,
// update_http_client and the running executable.
Updater program_updater();

// One check; blocking, at most one GET. Failed carries the HTTP client's text, "bad manifest: ..."
// or "<version> has no <platform> build"; versions that do not parse count as up to date.
UpdateCheck check_for_update(const Updater& updater);
UpdateCheck check_for_update();

// `update`: check, and install a newer release. Answers the exit code.
int cmd_update(const Updater& updater);
int cmd_update();

// The text of a reply status a check or download does not accept (400 to 599).
std::string http_status_text(std::uint16_t status);

}  // namespace kestrum::headless
