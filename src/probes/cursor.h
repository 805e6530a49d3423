// The cursor probe: live chats of the Cursor editor. Its chats ("composers") live in SQLite
// databases of the VS Code kind: the global "state.vscdb" lists them in `ItemTable` and keeps, in
// the key/value table `cursorDiskKV`, one JSON document per composer ("composerData:<id>") and
// one per conversation entry ("bubbleId:<composer>:<entry>"); each workspace folder has a
// database of its own. Agent transcripts lie as JSON Lines files under ~/.cursor/projects.
//
// A scan has two halves: composers updated within the last 300 s (or, when the databases hold no
// usable composer list, one sample per recently written workspace database), then every
// transcript written within the last 600 s. Databases are opened read-only, queried by key through
// the table's index with bound values, and only the composer and conversation rows are read; a
// composer's document is read again only when it changed (composer_status.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "probes/chat_match.h"
#include "probes/composer_status.h"
#include "probes/jsonl_watch.h"
#include "probes/probe.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "probes/session_files.h"
#include "probes/workspace_db.h"

struct sqlite3;

namespace kestrum::probes {

// A composer is reported while its last update is at most this old.
inline constexpr std::uint64_t COMPOSER_WINDOW_MS = 300000;
// The most conversation entries whose texts are read per composer per scan (the newest ones).
inline constexpr std::uint64_t BUBBLE_TEXTS_MAX = 200;
// How many folder levels below ~/.cursor/projects the transcript folder search goes.
inline constexpr std::uint32_t TRANSCRIPT_FOLDER_DEPTH = 3;

// One entry of a composer list.
struct ComposerHeader {
  std::string composer_id;
  std::optional<std::string> workspace_path;  // the workspace's local folder
  std::uint64_t last_updated_at = 0;          // Unix ms; 0 when unknown

  friend bool operator==(const ComposerHeader&, const ComposerHeader&) = default;
};

// What the probe keeps of a reported composer between scans.
struct ComposerState {
  ChatVotes chat_votes;
  std::uint64_t last_updated_at = 0;
  std::uint64_t header_count = 0;
  std::uint64_t bubbles_read = 0;  // the first entry whose text has not been read yet
};

// True when the path's last write lies in the future or at most STATE_DB_FRESH_SECS back; false
// when its metadata cannot be read.
bool db_recently_modified(const std::filesystem::path& path, const platform::Clock& clock = platform::system_clock());

// The `ItemTable` value under `key`, parsed as one JSON document; nullopt when the statement fails,
// there is no row, the value is neither text nor a blob, or it is not JSON.
std::optional<nlohmann::json> item_table_value(sqlite3* db, std::string_view key);

// The composers of a list value ({"allComposers": [...]} or the array itself), in list order.
// A workspace named only by its storage id is looked up under `workspace_storage`, and only when the
// id is one plain folder name.
std::vector<ComposerHeader> parse_composer_headers(const nlohmann::json& value,
                                                   const std::optional<std::filesystem::path>& workspace_storage);

// The statement on `cursorDiskKV` that reads the texts of one composer's conversation entries (its
// parameters unbound), for checking its query plan (composer_status.h has the others).
std::string_view composer_bubble_sql();

// True when `name` is a single ordinary folder name: not empty, not "." or "..", without a
// separator, a NUL or anything else that would make a joined path leave the folder it is joined to.
bool plain_folder_name(std::string_view name);

// The candidates for the project folder of a transcript whose project folder is named `slug`
// ("home-ana-app" -> "/home/ana/app"; on systems with drive letters also "c-Users-ana-app" ->
// "C:\Users\ana\app").
std::vector<std::string> transcript_slug_candidates(std::string_view slug);

class CursorProbe final : public Probe {
 public:
  // `composer_projects` and `transcript_projects` are two handles on the same project list.
  CursorProbe(std::optional<std::filesystem::path> workspace_storage, std::optional<std::filesystem::path> global_db,
              std::optional<std::filesystem::path> projects_root, ChatProjects composer_projects,
              ChatProjects transcript_projects, const platform::Clock& clock = platform::system_clock(),
              const platform::Environment& env = platform::system_environment());

  std::string_view name() const override { return "cursor"; }
  bool is_available() const override;
  // The composer samples (or the workspace samples they fall back to), then the transcript samples.
  std::vector<AiSample> scan() override;

  // The composer half on the recently written workspace databases `dbs`; nullopt when no usable
  // composer list exists.
  std::optional<std::vector<AiSample>> read_cursor_composers(const std::vector<StateDb>& dbs);

  const ComposerReadStats& last_composer_read() const { return stats_; }

 private:
  std::vector<AiSample> scan_composers();
  std::vector<AiSample> scan_transcripts();

  std::optional<std::filesystem::path> workspace_storage_;
  std::optional<std::filesystem::path> global_db_;
  std::optional<std::filesystem::path> projects_root_;
  const platform::Clock* clock_;

  std::unordered_map<std::string, ComposerState> composers_;
  DbSizes db_sizes_;
  JsonlWatcher transcripts_;
  ChatProjects composer_projects_;
  FolderCache folder_cache_;
  ComposerStatuses statuses_;
  ComposerReadStats stats_;
};

}  // namespace kestrum::probes
