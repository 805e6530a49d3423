#include "sync/release_update.h"

#include <optional>
#include <system_error>
#include <utility>

#include "core/minisign.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/file_ops.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "sync/release_manifest.h"

namespace kestrum::sync::release {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kPermissionBits = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
// An executable that is missing when the install renames the new one into place gets the usual
// program bits.
constexpr fs::perms kFreshExecutableBits = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec;

// The new executable keeps the old one's rwx bits; set-id and sticky bits are not carried over to
// a downloaded file.
fs::perms executable_bits(const fs::path& executable) {
  std::error_code ec;
  const fs::file_status status = fs::status(executable, ec);
  if (ec || !fs::exists(status)) return kFreshExecutableBits;
  return status.permissions() & kPermissionBits;
}

Error path_error(std::string_view what, const fs::path& path, std::string_view error) {
  std::string text(what);
  text += ' ';
  text += core::path_text(path);
  text += ": ";
  text += error;
  return Error{std::move(text)};
}

Result<std::string> download(const HttpClient& client, const Available& release, const Updater& updater) {
  PreparedRequest request = client.get(release.url);
  request.phase_timeouts(updater.download_timeout, updater.download_timeout).max_body_bytes(updater.max_download_bytes);
  platform::HttpResult reply = std::move(request).send();
  if (!reply) return Error{"download: " + reply.failure().text};
  platform::HttpResponse& response = reply.value();
  if (response.status >= 400 && response.status <= 599) return Error{"download: " + http_status_text(response.status)};
  return std::move(response.body);
}

Status verify_release(std::string_view key_text, std::string_view signature_text, std::string_view bytes,
                      std::string_view version) {
  Result<std::string> key_file = core::minisign::decode_base64_text(key_text);
  if (!key_file) return key_file.error();
  Result<core::minisign::PublicKey> key = core::minisign::parse_public_key(*key_file);
  if (!key) return Error{"public key: " + key.error_text()};

  Result<std::string> signature_file = core::minisign::decode_base64_text(signature_text);
  if (!signature_file) return signature_file.error();
  Result<core::minisign::Signature> signature = core::minisign::parse_signature(*signature_file);
  if (!signature) return Error{"signature: " + signature.error_text()};

  if (Status verified = core::minisign::verify(*key, *signature, bytes); !verified) {
    return Error{"signature check failed: " + verified.error_text()};
  }
  // The trusted comment is covered by the signature: a release signed as another version (an
  // older one offered under a higher number) is refused.
  if (std::optional<std::string> signed_as = signed_version(signature->trusted_comment);
      signed_as && *signed_as != version) {
    return Error{"signature is for version " + *signed_as + ", but the manifest offers " + std::string(version)};
  }
  return {};
}

bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '+';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The version word at the start of `rest` after optional blanks, when there is one.
std::optional<std::string> version_word(std::string_view rest, bool blank_required) {
  std::size_t i = 0;
  while (i < rest.size() && is_blank(rest[i])) ++i;
  if (blank_required && i == 0) return std::nullopt;
  if (i >= rest.size() || rest[i] < '0' || rest[i] > '9') return std::nullopt;
  std::size_t end = i;
  while (end < rest.size() && is_version_char(rest[end])) ++end;
  return std::string(rest.substr(i, end - i));
}

// Downloads, verifies and puts the release in place of `executable`.
Status download_and_replace(const Available& release, const Updater& updater, const fs::path& executable) {
  Result<HttpClient> client = updater.make_client();
  if (!client) return client.error();

  Result<std::string> bytes = download(*client, release, updater);
  if (!bytes) return bytes.error();

  if (Status verified = verify_release(updater.public_key_text, release.signature, *bytes, release.version);
      !verified) {
    return verified;
  }
  return replace_running_binary(*bytes, executable);
}

}  // namespace

Result<HttpClient> update_http_client() {
  Result<std::shared_ptr<platform::HttpTransport>> transport = platform::make_http_transport();
  if (!transport) return transport.error();
  HttpClient::Options options;
  options.connect_timeout = std::chrono::seconds(UPDATE_CHECK_CONNECT_TIMEOUT_SECS);
  // The request (connecting included) within 30 s, then the body within another 30 s.
  options.head_timeout = std::chrono::seconds(UPDATE_CHECK_TIMEOUT_SECS);
  options.body_timeout = std::chrono::seconds(UPDATE_CHECK_TIMEOUT_SECS);
  options.follow_redirects = true;  // the transport follows only to http and https
  options.max_body_bytes = MANIFEST_MAX_BYTES;
  return HttpClient(std::move(*transport), std::move(options));
}

std::string http_status_text(std::uint16_t status) { return "http status " + std::to_string(status); }

UpdateCheck check_for_update(const Updater& updater) {
  Result<HttpClient> client = updater.make_client();
  if (!client) return Failed{client.error_text()};

  platform::HttpResult reply = client->get(updater.manifest_url).send();
  if (!reply) return Failed{reply.failure().text};
  const platform::HttpResponse& response = reply.value();
  if (response.status >= 400 && response.status <= 599) return Failed{http_status_text(response.status)};

  Result<Manifest> manifest = parse_manifest(core::to_utf8_lossy(response.body));
  if (!manifest) return Failed{"bad manifest: " + manifest.error_text()};

  const std::optional<VersionTriple> release = parse_version_triple(manifest->version);
  const std::optional<VersionTriple> ours = parse_version_triple(updater.current_version);
  if (!release || !ours || !(*release > *ours)) return UpToDate{};

  auto entry = manifest->platforms.find(updater.platform_key);
  if (entry == manifest->platforms.end()) {
    return Failed{manifest->version + " has no " + updater.platform_key + " build"};
  }
  return Available{manifest->version, entry->second.url, entry->second.signature};
}


std::optional<std::string> signed_version(std::string_view comment) {
  struct Marker {
    std::string_view text;
    bool blank_required;
  };
  static constexpr Marker kMarkers[] = {{"version:", false}, {"kestrum-agent", true}};
  for (std::size_t at = 0; at < comment.size(); ++at) {
    if (at > 0 && !is_blank(comment[at - 1])) continue;  // markers begin a word
    for (const Marker& m : kMarkers) {
      if (!comment.substr(at).starts_with(m.text)) continue;
      if (std::optional<std::string> v = version_word(comment.substr(at + m.text.size()), m.blank_required)) return v;
    }
  }
  return std::nullopt;
}

void system_hard_link(const fs::path& target, const fs::path& link, std::error_code& ec) {
  fs::create_hard_link(target, link, ec);
}

void keep_previous(const fs::path& executable, const fs::path& prev, HardLink link) {
  std::error_code ec;
  fs::remove(prev, ec);
  ec.clear();
  link(executable, prev, ec);
  if (!ec) return;
  ec.clear();
  fs::copy_file(executable, prev, fs::copy_options::overwrite_existing, ec);
}

std::string update_file_stem(const fs::path& executable) {
  std::string name = core::path_text(executable.filename());
  if (name.empty() || !core::is_valid_utf8(name)) return "kestrum-agent";
  return name;
}

Status install_release(const Available& release, const Updater& updater) {
  if (core::trim_unicode_space(updater.public_key_text).empty()) return Error{std::string(NO_KEY_TEXT)};

  Result<fs::path> found = updater.executable_path();
  if (!found) return found.error();
  fs::path executable = *found;
  std::error_code ec;
  if (fs::path resolved = fs::canonical(executable, ec); !ec) executable = std::move(resolved);

  // Two installs may run at once (a scheduled one and one the user asked for): only one of them
  // installs. A lock file that cannot be made at all (a folder we may not write) leaves the
  // install to fail where it writes, with that step's message.
  std::optional<platform::FileLock> lock;
  fs::path lock_path;
  if (executable.has_parent_path()) {
    lock_path = executable.parent_path() / core::path_from_utf8("." + update_file_stem(executable) + ".update.lock");
    Result<std::optional<platform::FileLock>> taken = platform::try_lock_file(lock_path);
    if (taken) {
      if (!*taken) return Error{"another update is being installed (" + core::path_text(lock_path) + " is locked)"};
      lock = std::move(*taken);
    }
  }

  Status installed = download_and_replace(release, updater, executable);
  // The lock file goes while it is still held, so no install can find it half-released.
  if (lock) {
    fs::remove(lock_path, ec);
    lock.reset();
  }
  return installed;
}

Status replace_running_binary(std::string_view bytes, const fs::path& executable) {
  if (!executable.has_parent_path()) return Error{"binary has no parent directory"};
  const fs::path folder = executable.parent_path();
  const std::string name = update_file_stem(executable);
  const fs::path temp = folder / core::path_from_utf8("." + name + ".update");

  Result<platform::OutputFile> file = platform::OutputFile::create(temp, executable_bits(executable));
  if (!file) return path_error("write", temp, file.error_text());
  if (Status written = file->write(bytes); !written) return path_error("write", temp, written.error_text());
  if (Status synced = file->sync(); !synced) return path_error("sync", temp, synced.error_text());
  if (Status closed = file->close(); !closed) return path_error("write", temp, closed.error_text());

  std::error_code ec;
  if (fs::exists(fs::symlink_status(executable, ec))) keep_previous(executable, folder / core::path_from_utf8(name + ".prev"));

  // Windows keeps a running program's file from being replaced: it is moved aside to a hidden name
  // first (removed by the next install, once that program has ended).
  const fs::path aside = folder / core::path_from_utf8("." + name + ".old");
  if (Status replaced = platform::replace_running_file(temp, executable, aside); !replaced) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return path_error("replace", executable, replaced.error_text());
  }
  return {};
}

}  // namespace kestrum::sync::release
