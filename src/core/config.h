// The agent's settings record, config.json, and its load, repair and ordered save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json_record.h"
#include "base/result.h"

namespace kestrum::core {

// The local pause. `reason`: "manual", "1hour", "<minutes>min" or "stopped".
struct Pause {
  std::string reason;
  std::optional<std::int64_t> until;  // Unix seconds; end of a timed pause
  std::int64_t at = 0;                // Unix seconds; when the pause began
  friend bool operator==(const Pause&, const Pause&) = default;
};

// A pause or resume not yet reported to the server. `kind`: "pause" or "resume".
struct PauseChange {
  std::string kind;
  std::int64_t at = 0;
  std::optional<std::int64_t> until;
  friend bool operator==(const PauseChange&, const PauseChange&) = default;
};

using WidgetPos = std::pair<std::int32_t, std::int32_t>;

// The 15 keys of config.json in file order. The member initialisers are the values of keys absent
// from the file; `default_config()` gives the configuration of a fresh start.
struct Config {
  std::string server_url;
  std::string device_token;  // empty: not paired
  bool tracking = false;
  bool screenshots = false;
  bool ocr = false;
  bool privacy_v2 = false;
  std::string listener_key;
  bool autostart = true;
  std::optional<WidgetPos> widget_pos;
  std::optional<Pause> pause;
  bool confirm_pending = false;
  bool extension_prompted = false;
  bool auto_update = true;
  std::optional<PauseChange> pending_pause_change;
  bool chat_project_matching = false;
  // Never in the file: set on the desktop agent's in-memory test-mode configuration, which is
  // never written.
  bool test = false;
  friend bool operator==(const Config&, const Config&) = default;
};

const json::RecordSpec<Pause>& record_spec(std::type_identity<Pause>);
const json::RecordSpec<PauseChange>& record_spec(std::type_identity<PauseChange>);
const json::RecordSpec<Config>& record_spec(std::type_identity<Config>);

// What serialize_config hands to save_config: the whole config.json text (none in test mode) and
// its place in the order of this process's saves.
struct ConfigSnapshot {
  std::optional<std::string> bytes;
  std::uint64_t seq = 0;
};

inline constexpr std::size_t LISTENER_KEY_RANDOM_BYTES = 24;
// The largest config.json read. The file is a few hundred bytes; a larger one is not ours and is
// set aside unread.
inline constexpr std::size_t CONFIG_MAX_BYTES = std::size_t{1} << 20;

// Takes the next sequence number and, unless `cfg.test` is set, the indented config.json text.
// The caller holds the configuration's lock, so sequence numbers follow the order of changes.
ConfigSnapshot serialize_config(const Config& cfg);
// Writes the snapshot to config.json unless a newer one was handled already. Never reports to its
// caller; once `report_config_save_failures(true)` was called, a failed write is logged when the
// failures begin ("config.json could not be written (…) — …"), and the next write that works too.
void save_config(ConfigSnapshot snapshot);
// Whether `save_config` logs failed writes (off at start; the desktop agent turns it on).
void report_config_save_failures(bool on);
// The last step of a program's exit path, after its last save: waits for a config.json write in
// progress to end and keeps every later one from beginning, so the process never ends halfway
// through a write (leaving config.json.tmp, which holds the device token, behind). A later save
// on another thread waits until the process has ended; one on this thread writes nothing.
void close_config_saves();
// The same, for a caller that must know whether the snapshot reached the disk: fails with the
// write's error text, or with "a newer configuration was saved first" when the snapshot was
// dropped for a newer one. (A snapshot without bytes, in test mode, counts as saved.)
Status save_config_checked(ConfigSnapshot snapshot);
// "klk_" + 48 lower-case hexadecimal digits of 24 random bytes; empty without a random source.
std::string new_listener_key();

// The configuration of a fresh start (listener key still empty).
Config default_config();
// Reads, repairs and returns the configuration; never fails. Each repair is saved at once.
Config load_config();

// The server URL trimmed and without trailing "/", or one of four messages (as the error).
Result<std::string> validate_server_url(std::string_view url);
// The default server URL when `url` names this machine, otherwise `url` exactly as given.
std::string effective_server_url(std::string_view url);

// Reads config.json text (the object or array form of `Config`).
Result<Config> parse_config(std::string_view text);

}  // namespace kestrum::core
