// The cursor probe: live chats of the Cursor editor. Its chats ("composers") live in SQLite
// databases of the VS Code kind: the global "state.vscdb" lists them in `ItemTable` and keeps, in
// the key/value table `cursorDiskKV`, one JSON document per composer ("composerData:<id>") and
// one per conversation entry ("bubbleId:<composer>:<entry>"); each workspace folder has a
// database of its own. Agent transcripts lie as JSON Lines files under ~/.cursor/projects.
//
// A scan has two halves: composers updated within the last 300 s (or, when the databases hold no
// usable composer list, one sample per recently written workspace database), then every
// transcript written within the last 600 s. Databases are opened read-only, queried by key through
// the table's index with bound values, and only the composer and conversation rows are read.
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
// The most composer ids bound into one status statement.
inline constexpr std::size_t COMPOSER_ID_BATCH = 400;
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

// One row of the status statement: what the composer's own document says.
struct ComposerStatus {
  std::optional<std::uint64_t> last_updated_at;
  std::optional<std::string> status;
  std::uint64_t header_count = 0;  // entries of the conversation
  std::optional<std::int64_t> last_header_type;

  friend bool operator==(const ComposerStatus&, const ComposerStatus&) = default;
};

// What the probe keeps of a reported composer between scans.
struct ComposerState {
  ChatVotes chat_votes;
  std::uint64_t last_updated_at = 0;
  std::uint64_t header_count = 0;
  std::uint64_t bubbles_read = 0;  // the first entry whose text has not been read yet
};

// What the last composer read asked of the global database: for tests and benchmarks.
struct ComposerReadStats {
  std::vector<std::size_t> status_batches;  // ids bound into each status statement run
  std::uint64_t status_rows = 0;            // rows the status statements returned
  std::uint64_t bubble_statements = 0;      // conversation-text statements run
  std::uint64_t bubble_rows = 0;            // rows they returned
  std::uint64_t full_scan_steps = 0;        // SQLite's full-scan steps over all these statements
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

// The statements on `cursorDiskKV` (with their parameters unbound), for checking their query
// plans: the statuses of `ids` composers, and the texts of one composer's conversation entries.
std::string composer_status_sql(std::size_t ids);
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
  ComposerReadStats stats_;
};

}  // namespace kestrum::probes
