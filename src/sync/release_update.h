// Updating a program from the release manifest: the check (fetch the manifest, compare its version
// with the running one, pick this platform's download) and the signed install (download the
// release, prove with the built-in key that it is exactly what was signed, put it in place of the
// running executable). Both agents use it; nothing is restarted here.
//
// The executable is never touched before the signature has verified and is never left half
// written: the release is written to a hidden ".<name>.update" file beside it, flushed to the disk,
// given the old executable's permission bits and only then renamed over it, so a crash at any step
// leaves a program that runs. The previous executable is kept as "<name>.prev". One install at a
// time works in a folder: it holds the lock file ".<name>.update.lock" there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/result.h"
#include "sync/http_client.h"

namespace kestrum::sync::release {

inline constexpr std::uint64_t UPDATE_CHECK_CONNECT_TIMEOUT_SECS = 10;
inline constexpr std::uint64_t UPDATE_CHECK_TIMEOUT_SECS = 30;
inline constexpr std::uint64_t UPDATE_DOWNLOAD_TIMEOUT_SECS = 600;
// A manifest is a few hundred bytes; anything near this is not one.
inline constexpr std::size_t MANIFEST_MAX_BYTES = std::size_t{1} << 20;
// The release is held in memory while it is verified. The agent is a few megabytes; this bound
// leaves room for growth while keeping a hostile or broken download from exhausting memory.
inline constexpr std::size_t RELEASE_MAX_BYTES = std::size_t{256} << 20;

inline constexpr std::string_view NO_KEY_TEXT = "this build has no updater key";

// The outcomes of a check.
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

// What a check and an install work with. Each program builds its own from its settings; tests
// build one with a key of their own, clients with short time limits and an executable in a
// temporary folder.
struct Updater {
  std::string manifest_url;
  std::string public_key_text;   // base64 of a minisign public-key file; blank: no key
  std::string current_version;   // the running program's version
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

// One check; blocking, at most one GET. Failed carries the HTTP client's text, "bad manifest: ..."
// or "<version> has no <platform> build"; versions that do not parse count as up to date.
UpdateCheck check_for_update(const Updater& updater);

// The text of a reply status a check or download does not accept (400 to 599).
std::string http_status_text(std::uint16_t status);

// Downloads, verifies and puts `release` in place of the updater's executable, holding the
// folder's install lock. A blank key fails with NO_KEY_TEXT before any network access; a second
// install in the same folder at the same time fails with "another update is being installed
// (<lock> is locked)".
Status install_release(const Available& release, const Updater& updater);

// The release version a signature's trusted comment names, when it names one: the word after
// "version:" (spaces allowed between), or after "kestrum-agent" and white space, either at the
// start of the comment or after white space; a version word begins with a digit and runs over
// letters, digits, ".", "-" and "+".
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Writes `bytes` as the new executable at `executable` (see above). Errors: "binary has no parent
// directory", "write <tmp>: <error>", "sync <tmp>: <error>", "replace <executable>: <error>".
Status replace_running_binary(std::string_view bytes, const std::filesystem::path& executable);

// Makes a hard link named `link` to `target`, or sets `ec`.
using HardLink = void (*)(const std::filesystem::path& target, const std::filesystem::path& link, std::error_code& ec);
void system_hard_link(const std::filesystem::path& target, const std::filesystem::path& link, std::error_code& ec);

// Keeps the executable as `prev` ("<name>.prev"): a hard link made by `link` when the folder
// allows one, else a copy. A failed backup does not stop the install.
void keep_previous(const std::filesystem::path& executable, const std::filesystem::path& prev,
                   HardLink link = system_hard_link);

// The file name the update files are named after: the executable's, or "kestrum-agent" when it is
// not valid text.
std::string update_file_stem(const std::filesystem::path& executable);

}  // namespace kestrum::sync::release
