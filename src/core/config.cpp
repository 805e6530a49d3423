#include "core/config.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/agent_log.h"
#include "core/data_dir.h"
#include "core/default_server_url.h"
#include "core/text.h"
#include "core/time_format.h"
#include "core/url.h"
#include "core/utf8.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/random.h"

namespace kestrum::core {

using json::field;
using json::Presence;

namespace {

constexpr std::array<json::FieldSpec<Pause>, 3> kPauseFields = {
    field<&Pause::reason>("reason", Presence::kRequired),
    field<&Pause::until>("until", Presence::kOptional),
    field<&Pause::at>("at", Presence::kRequired),
};

constexpr std::array<json::FieldSpec<PauseChange>, 3> kPauseChangeFields = {
    field<&PauseChange::kind>("kind", Presence::kRequired),
    field<&PauseChange::at>("at", Presence::kRequired),
    field<&PauseChange::until>("until", Presence::kOptional),
};

constexpr std::array<json::FieldSpec<Config>, 15> kConfigFields = {
    field<&Config::server_url>("server_url", Presence::kRequired),
    field<&Config::device_token>("device_token", Presence::kRequired),
    field<&Config::tracking>("tracking", Presence::kRequired),
    field<&Config::screenshots>("screenshots", Presence::kRequired),
    field<&Config::ocr>("ocr", Presence::kRequired),
    field<&Config::privacy_v2>("privacy_v2", Presence::kOptional),
    field<&Config::listener_key>("listener_key", Presence::kOptional),
    field<&Config::autostart>("autostart", Presence::kOptional),
    field<&Config::widget_pos>("widget_pos", Presence::kOptional),
    field<&Config::pause>("pause", Presence::kOptional),
    field<&Config::confirm_pending>("confirm_pending", Presence::kOptional),
    field<&Config::extension_prompted>("extension_prompted", Presence::kOptional),
    field<&Config::auto_update>("auto_update", Presence::kOptional),
    field<&Config::pending_pause_change>("pending_pause_change", Presence::kOptional),
    field<&Config::chat_project_matching>("chat_project_matching", Presence::kOptional),
};

// Process-wide save order: the snapshot counter and the last sequence number handled.
std::atomic<std::uint64_t> g_snapshot_counter{0};
std::mutex g_save_lock;
// The thread that closed the saves (see `close_config_saves`), none while they are open.
std::atomic<std::thread::id> g_saves_closed_by{};
std::uint64_t g_last_seq = 0;

constexpr std::string_view kMsgNoScheme = "Server URL must start with https://";
constexpr std::string_view kMsgCredentials = "Server URL can't contain a user name or password.";
constexpr std::string_view kMsgPlainHttp =
    "Server URL must use https:// — your device token would otherwise travel unencrypted.";
constexpr std::string_view kMsgNoHost = "Server URL is missing a host.";

bool is_local_host(std::string_view host) {
  return host == "::1" || host == "[::1]" || host == "localhost" || host == "127.0.0.1";
}

bool allows_plain_http(std::string_view host) {
  return host == "[::1]" || host == "localhost" || host == "127.0.0.1";
}

// Removes "user:password@" from a URL text, so that a URL echoed to the terminal shows no secret.
// The authority begins after the scheme's ":" and whatever slashes follow it: the URL parser also
// reads "https:user:pw@host" and "https:\\user:pw@host" as a host with credentials.
std::string without_credentials(std::string_view url) {
  std::size_t scheme_end = url.find(':');
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::size_t auth_start = url.find_first_not_of("/\\\t\n\r", scheme_end + 1);
  if (auth_start == std::string_view::npos) return std::string(url);
  std::size_t auth_end = url.find_first_of("/?#\\", auth_start);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::size_t at = url.rfind('@', auth_end == 0 ? 0 : auth_end - 1);
  if (at == std::string_view::npos || at < auth_start) return std::string(url);
  std::string out(url.substr(0, auth_start));
  out.append(url.substr(at + 1));
  return out;
}

// Why a stored server URL that validation refused cannot be used, as the start-up line says it:
// "isn't https" unless it is https, in which case it carries credentials (shown removed) or names
// no host.
std::string_view stored_url_fault(std::string_view stored) {
  const std::optional<url::Url> parsed = url::parse_url(trim_unicode_space(stored));
  if (!parsed || parsed->scheme != "https") return "isn't https";
  if (!parsed->username.empty() || !parsed->password.empty()) return "holds a user name or password";
  return "has no host";
}

void save(const Config& cfg) { save_config(serialize_config(cfg)); }

// Writes the snapshot unless a newer one was handled already (then `dropped` is set).
Status save_snapshot(ConfigSnapshot snapshot, bool& dropped) {
  // The thread that closed the saves holds the lock for good: it must not wait for itself.
  if (g_saves_closed_by.load() == std::this_thread::get_id()) {
    dropped = true;
    return make_error("the agent is stopping");
  }
  std::lock_guard<std::mutex> lock(g_save_lock);
  if (snapshot.seq <= g_last_seq) {
    dropped = true;
    return make_error("a newer configuration was saved first");
  }
  // The sequence moves on even when the write fails: an older snapshot must not follow.
  g_last_seq = snapshot.seq;
  if (snapshot.bytes) return write_atomic(data_dir() / "config.json", *snapshot.bytes);
  return {};
}

// Moves an unusable config.json aside so that the user's file is never lost, and says so.
void quarantine(const std::filesystem::path& dir, const std::filesystem::path& path,
                std::string_view reason) {
  std::filesystem::path bad = dir / ("config.bad-" + format_compact_utc(platform::unix_now()) + ".json");
  std::error_code ec;
  std::filesystem::rename(path, bad, ec);  // a failed rename changes nothing; the line still says it
  // The kept file holds the token: private, whatever mode it had.
  if (!ec) (void)platform::make_file_private(bad);
  std::string msg = "config.json unreadable (";
  msg.append(reason);
  msg += ") — kept as ";
  msg += path_text(bad);
  agent_log(msg);
}

}  // namespace

const json::RecordSpec<Pause>& record_spec(std::type_identity<Pause>) {
  static const json::RecordSpec<Pause> spec{"Pause", kPauseFields, 3};
  return spec;
}

const json::RecordSpec<PauseChange>& record_spec(std::type_identity<PauseChange>) {
  static const json::RecordSpec<PauseChange> spec{"PauseChange", kPauseChangeFields, 3};
  return spec;
}

const json::RecordSpec<Config>& record_spec(std::type_identity<Config>) {
  static const json::RecordSpec<Config> spec{"Config", kConfigFields, 5};
  return spec;
}

Result<Config> parse_config(std::string_view text) { return json::parse<Config>(text); }

ConfigSnapshot serialize_config(const Config& cfg) {
  ConfigSnapshot snap;
  snap.seq = g_snapshot_counter.fetch_add(1) + 1;
  if (cfg.test) return snap;
  std::string bytes;
  bytes.reserve(512);
  json::Writer w(bytes, json::Writer::Style::kPretty);
  json::write_value(w, cfg);
  snap.bytes = std::move(bytes);
  return snap;
}

std::atomic<bool> g_report_save_failures{false};

void report_config_save_failures(bool on) { g_report_save_failures.store(on); }

void save_config(ConfigSnapshot snapshot) {
  // A disk that cannot take the file is said once when the failures begin, and once when a save
  // works again; what changed meanwhile lives in memory.
  static std::atomic<bool> failing{false};
  bool dropped = false;
  Status saved = save_snapshot(std::move(snapshot), dropped);
  if (!g_report_save_failures.load()) return;
  if (!saved && !dropped) {
    if (!failing.exchange(true)) {
      agent_log("config.json could not be written (" + saved.error_text() +
                ") — settings changed from now on last only until the agent ends, unless a later save works");
    }
  } else if (saved && failing.exchange(false)) {
    agent_log("config.json written again");
  }
}

void close_config_saves() {
  if (g_saves_closed_by.load() == std::this_thread::get_id()) return;
  g_save_lock.lock();  // never unlocked: the process is about to end
  g_saves_closed_by.store(std::this_thread::get_id());
}

Status save_config_checked(ConfigSnapshot snapshot) {
  bool dropped = false;
  return save_snapshot(std::move(snapshot), dropped);
}

std::string new_listener_key() {
  std::array<std::uint8_t, LISTENER_KEY_RANDOM_BYTES> bytes{};
  if (!platform::fill_random(bytes)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key = "klk_";
  key.reserve(4 + 2 * bytes.size());
  for (std::uint8_t b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xF]);
  }
  return key;
}

Config default_config() {
  Config cfg;
  cfg.server_url = std::string(DEFAULT_SERVER_URL);
  cfg.tracking = false;
  cfg.screenshots = true;
  cfg.ocr = true;
  cfg.privacy_v2 = true;
  cfg.autostart = true;
  cfg.auto_update = true;
  return cfg;
}

Result<std::string> validate_server_url(std::string_view input) {
  std::string_view trimmed = trim_unicode_space(input);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::optional<url::Url> parsed = url::parse_url(trimmed);
  if (!parsed) return Error{std::string(kMsgNoScheme)};
  if (!parsed->username.empty() || !parsed->password.empty()) return Error{std::string(kMsgCredentials)};
  if (parsed->scheme == "http") {
    if (!parsed->host || !allows_plain_http(*parsed->host)) return Error{std::string(kMsgPlainHttp)};
  } else if (parsed->scheme != "https") {
    return Error{std::string(kMsgNoScheme)};
  }
  if (!parsed->host || parsed->host->empty()) return Error{std::string(kMsgNoHost)};
  return std::string(trimmed);
}

std::string effective_server_url(std::string_view input) {
  std::optional<url::Url> parsed = url::parse_url(trim_unicode_space(input));
  if (parsed && parsed->host && is_local_host(*parsed->host)) return std::string(DEFAULT_SERVER_URL);
  return std::string(input);
}

Config load_config() {
  const std::filesystem::path dir = data_dir();
  const std::filesystem::path path = dir / "config.json";
  Config cfg = default_config();

  if (!platform::path_missing(path)) {
    // The file holds the token: private from the first load on, not only after the first save.
    (void)platform::make_file_private(path);
    Result<std::string> text = platform::read_file(path, CONFIG_MAX_BYTES);
    if (!text) {
      quarantine(dir, path, text.error_text());
    } else if (!is_valid_utf8(*text)) {
      quarantine(dir, path, "stream did not contain valid UTF-8");
    } else if (Result<Config> parsed = parse_config(*text)) {
      cfg = std::move(*parsed);
    } else {
      quarantine(dir, path, parsed.error_text());
    }
  }

  // Repair 1: the browser extension's key.
  if (cfg.listener_key.empty()) {
    cfg.listener_key = new_listener_key();
    if (!cfg.listener_key.empty()) save(cfg);
  }
  // Repair 2: the privacy migration marker.
  if (!cfg.privacy_v2) {
    cfg.privacy_v2 = true;
    save(cfg);
  }
  // Repair 3: a server URL that would send the token in the clear (or is no URL) signs out.
  if (!validate_server_url(cfg.server_url)) {
    std::string line = "[config] stored server URL " + without_credentials(cfg.server_url) + " " +
                       std::string(stored_url_fault(cfg.server_url)) + " — signed out; pair again\n";
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    cfg.server_url = std::string(DEFAULT_SERVER_URL);
    cfg.device_token.clear();
    save(cfg);
  }
  // Repair 4: a server on this machine means the default server.
  std::string effective = effective_server_url(cfg.server_url);
  if (effective != cfg.server_url) {
    cfg.server_url = std::move(effective);
    save(cfg);
  }
  return cfg;
}

}  // namespace kestrum::core
