#include "probes/cursor.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "platform/file_info.h"
#include "probes/probe_io.h"
#include "probes/json_value.h"
#include "probes/path_key.h"
#include "probes/probe_db.h"
#include "probes/probe_roots.h"
#include "probes/workspace_path.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTicksPerSec = 10000000;
constexpr std::string_view kComposerKeyPrefix = "composerData:";

// The texts of the conversation entries ?2 <= index < ?3 of composer ?1, each entry document looked
// up by its key.
constexpr std::string_view kBubbleSql =
    "SELECT h.key, CASE WHEN json_valid(CAST(b.value AS TEXT)) THEN json_extract(CAST(b.value AS TEXT), '$.text') "
    "END FROM cursorDiskKV c JOIN json_each(CAST(c.value AS TEXT), '$.fullConversationHeadersOnly') h JOIN "
    "cursorDiskKV b ON b.key = 'bubbleId:' || ?1 || ':' || json_extract(h.value, '$.bubbleId') WHERE c.key = "
    "'composerData:' || ?1 AND h.key >= ?2 AND h.key < ?3 ORDER BY h.key";

std::uint64_t json_millis(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  if (v.is_number_float()) return millis_from_double(v.get<double>());
  return 0;
}

void add_full_scan_steps(sqlite3_stmt* stmt, ComposerReadStats& stats) { stats.full_scan_steps += full_scan_steps(stmt); }

bool is_writing(const std::optional<std::string>& status) { return status == "applying" || status == "generating"; }

std::uint64_t unix_millis(platform::WallTime t) {
  if (t.sec < 0) return 0;
  return static_cast<std::uint64_t>(t.sec) * 1000 + t.nsec / 1000000;
}

// The local folder of a list entry's "workspaceIdentifier".
std::optional<std::string> header_workspace(const nlohmann::json& entry, const std::optional<fs::path>& workspace_storage) {
  auto wi = entry.find("workspaceIdentifier");
  if (wi == entry.end() || !wi->is_object()) return std::nullopt;
  if (auto uri = wi->find("uri"); uri != wi->end() && uri->is_object()) {
    if (auto fs_path = uri->find("fsPath"); fs_path != uri->end() && fs_path->is_string()) {
      return fs_path->get<std::string>();
    }
    if (auto external = uri->find("external"); external != uri->end() && external->is_string()) {
      return file_uri_to_path(external->get_ref<const std::string&>());
    }
  }
  auto id = wi->find("id");
  if (id == wi->end() || !id->is_string() || !workspace_storage) return std::nullopt;
  const std::string& text = id->get_ref<const std::string&>();
  // The id comes from another program's database: it names a folder under workspaceStorage only
  // when it cannot name anything else.
  if (!plain_folder_name(text)) return std::nullopt;
  return workspace_json_folder(*workspace_storage / core::path_from_utf8(text));
}

// Headers merged by id, in the order each id was first met.
class HeaderMerge {
 public:
  void add(ComposerHeader h) {
    auto [it, inserted] = index_.try_emplace(h.composer_id, headers_.size());
    if (inserted) {
      headers_.push_back(std::move(h));
      return;
    }
    ComposerHeader& kept = headers_[it->second];
    kept.last_updated_at = std::max(kept.last_updated_at, h.last_updated_at);
    if (!kept.workspace_path) kept.workspace_path = std::move(h.workspace_path);
  }
  const std::vector<ComposerHeader>& headers() const { return headers_; }

 private:
  std::vector<ComposerHeader> headers_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Lets the texts of the composer's conversation entries [from, end) vote, newest 200 at most.
// Leaves `bubbles_read` after the last entry handled.
void read_bubble_texts(sqlite3* db, ProbeStmt& stmt, const std::string& composer_id, std::uint64_t end,
                       ComposerState& state, const ChatProjectList& projects, ComposerReadStats& stats) {
  const std::uint64_t newest_from = end > BUBBLE_TEXTS_MAX ? end - BUBBLE_TEXTS_MAX : 0;
  const std::uint64_t from = std::max(state.bubbles_read, newest_from);
  if (!stmt) {
    auto made = prepare_probe_statement(db, kBubbleSql);
    if (!made) return;
    stmt = std::move(*made);
  } else {
    sqlite3_reset(stmt.get());
  }
  const auto as_int = [](std::uint64_t v) {
    return static_cast<sqlite3_int64>(std::min<std::uint64_t>(v, std::numeric_limits<sqlite3_int64>::max()));
  };
  if (sqlite3_bind_text(stmt.get(), 1, composer_id.data(), static_cast<int>(composer_id.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_int64(stmt.get(), 2, as_int(from)) != SQLITE_OK ||
      sqlite3_bind_int64(stmt.get(), 3, as_int(end)) != SQLITE_OK) {
    return;
  }
  ++stats.bubble_statements;
  state.bubbles_read = from;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    ++stats.bubble_rows;
    const auto index = column_int64(stmt.get(), 0);
    if (!index) {
      rc = SQLITE_ERROR;
      break;
    }
    state.bubbles_read = *index < 0 ? 0 : static_cast<std::uint64_t>(*index);
    if (sqlite3_column_type(stmt.get(), 1) == SQLITE_TEXT) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
      const std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 1)));
      vote_chat_project(state.chat_votes, text, projects);
    }
    ++state.bubbles_read;
  }
  add_full_scan_steps(stmt.get(), stats);
  if (rc == SQLITE_DONE) state.bubbles_read = end;
}

}  // namespace

std::string_view composer_bubble_sql() { return kBubbleSql; }

bool db_recently_modified(const fs::path& path, const platform::Clock& clock) {
  const auto info = probe_file_info(path, true);
  if (!info) return false;
  const FileTime now = file_time_now(clock);
  if (info->last_write > now) return true;
  return now - info->last_write <= STATE_DB_FRESH_SECS * kTicksPerSec;
}

std::optional<nlohmann::json> item_table_value(sqlite3* db, std::string_view key) {
  auto stmt = prepare_probe_statement(db, "SELECT value FROM ItemTable WHERE key = ?1");
  if (!stmt) return std::nullopt;
  if (sqlite3_bind_text(stmt->get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return std::nullopt;
  }
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return std::nullopt;
  const int type = sqlite3_column_type(stmt->get(), 0);
  const char* bytes = nullptr;
  if (type == SQLITE_TEXT) {
    bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
  } else if (type == SQLITE_BLOB) {
    bytes = static_cast<const char*>(sqlite3_column_blob(stmt->get(), 0));
  } else {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt->get(), 0));
  return parse_json_value(std::string_view(bytes ? bytes : "", bytes ? size : 0));
}

std::vector<ComposerHeader> parse_composer_headers(const nlohmann::json& value,
                                                   const std::optional<fs::path>& workspace_storage) {
  std::vector<ComposerHeader> out;
  const nlohmann::json* list = nullptr;
  if (value.is_object()) {
    if (auto all = value.find("allComposers"); all != value.end() && all->is_array()) list = &*all;
  } else if (value.is_array()) {
    list = &value;
  }
  if (list == nullptr) return out;
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    auto id = entry.find("composerId");
    if (id == entry.end() || !id->is_string()) continue;
    ComposerHeader h;
    h.composer_id = id->get<std::string>();
    if (auto updated = entry.find("lastUpdatedAt"); updated != entry.end()) h.last_updated_at = json_millis(*updated);
    h.workspace_path = header_workspace(entry, workspace_storage);
    out.push_back(std::move(h));
  }
  return out;
}

bool plain_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // Where the system reads more into a name (a drive prefix such as "C:"), it is no plain name.
  const fs::path p = core::path_from_utf8(name);
  return !p.has_root_path() && p.filename() == p;
}

std::vector<std::string> transcript_slug_candidates(std::string_view slug) {
  std::vector<std::string> out;
  std::string unix_form = "/";
  for (char c : slug) unix_form += c == '-' ? '/' : c;
  out.push_back(std::move(unix_form));

  // "c-Users-ana-app" names C:\Users\ana\app, but only where paths carry drive letters.
  static const bool drive_letters = fs::path("C:\\").has_root_name();
  const std::size_t dash = slug.find('-');
  const std::string_view first = slug.substr(0, dash);
  const bool letter = first.size() == 1 && ((first[0] >= 'a' && first[0] <= 'z') || (first[0] >= 'A' && first[0] <= 'Z'));
  if (drive_letters && letter) {
    std::string drive(1, static_cast<char>(first[0] >= 'a' ? first[0] - 'a' + 'A' : first[0]));
    drive += ":\\";
    if (dash != std::string_view::npos) {
      std::string_view rest = slug.substr(dash + 1);
      for (char c : rest) drive += c == '-' ? '\\' : c;
    }
    out.push_back(std::move(drive));
  }
  return out;
}

CursorProbe::CursorProbe(std::optional<fs::path> workspace_storage, std::optional<fs::path> global_db,
                         std::optional<fs::path> projects_root, ChatProjects composer_projects,
                         ChatProjects transcript_projects, const platform::Clock& clock, const platform::Environment& env)
    : workspace_storage_(std::move(workspace_storage)),
      global_db_(std::move(global_db)),
      projects_root_(std::move(projects_root)),
      clock_(&clock),
      transcripts_(std::move(transcript_projects), env),
      composer_projects_(std::move(composer_projects)) {}

bool CursorProbe::is_available() const {
  if (workspace_storage_ && probe_file_info(*workspace_storage_, true)) return true;
  if (global_db_ && probe_file_info(*global_db_, true)) return true;
  return root_is_dir(projects_root_);
}

std::vector<AiSample> CursorProbe::scan() {
  std::vector<AiSample> samples = scan_composers();
  std::vector<AiSample> transcripts = scan_transcripts();
  samples.insert(samples.end(), std::make_move_iterator(transcripts.begin()), std::make_move_iterator(transcripts.end()));
  return samples;
}

std::vector<AiSample> CursorProbe::scan_composers() {
  std::vector<StateDb> dbs;
  if (workspace_storage_) dbs = find_state_dbs(*workspace_storage_, *clock_);
  if (dbs.empty()) {
    const bool global_fresh =
        global_db_ && (db_recently_modified(*global_db_, *clock_) ||
                       db_recently_modified(fs::path(*global_db_) += "-wal", *clock_));
    if (!global_fresh) {
      // Nothing was written lately: no database is opened, and every composer is forgotten.
      composers_.clear();
      stats_ = ComposerReadStats{};
      return {};
    }
  }
  if (auto samples = read_cursor_composers(dbs)) return std::move(*samples);
  return vscode_fork_samples(dbs, "cursor", db_sizes_);
}

std::optional<std::vector<AiSample>> CursorProbe::read_cursor_composers(const std::vector<StateDb>& dbs) {
  stats_ = ComposerReadStats{};

  // The composer list: from the global database, else from the recent workspace databases.
  std::optional<ProbeDb> global;
  std::optional<platform::FileIdentity> global_identity;  // which file it is: a replaced one is read whole
  HeaderMerge merge;
  if (global_db_) {
    if (auto info = probe_file_info(*global_db_, true)) global_identity = info->identity;
    if (auto db = open_readonly_db(*global_db_)) {
      global = std::move(*db);
      if (auto v = item_table_value(global->get(), "composer.composerHeaders")) {
        for (ComposerHeader& h : parse_composer_headers(*v, workspace_storage_)) merge.add(std::move(h));
      }
    }
  }
  if (merge.headers().empty()) {
    for (const StateDb& sdb : dbs) {
      auto db = open_readonly_db(sdb.folder / "state.vscdb");
      if (!db) continue;
      auto v = item_table_value(db->get(), "composer.composerData");
      if (!v) continue;
      const std::optional<std::string> folder = workspace_json_folder(sdb.folder);
      for (ComposerHeader& h : parse_composer_headers(*v, workspace_storage_)) {
        if (!h.workspace_path) h.workspace_path = folder;
        merge.add(std::move(h));
      }
    }
  }
  const std::vector<ComposerHeader>& headers = merge.headers();
  if (headers.empty()) return std::nullopt;

  const std::uint64_t now_ms = unix_millis(clock_->wall_now());
  const std::uint64_t cutoff = now_ms > COMPOSER_WINDOW_MS ? now_ms - COMPOSER_WINDOW_MS : 0;
  const std::shared_ptr<const ChatProjectList> projects = composer_projects_.snapshot();

  // Statuses of every listed composer (a stale list entry may hide a fresh document).
  std::unordered_map<std::string, ComposerStatus> statuses;
  // Every statement on the table looks rows up by key; without an index led by `key` (a database
  // of another schema) each would read the whole table.
  const bool keyed = global && table_indexed_by(global->get(), "cursorDiskKV", "key");
  if (keyed) {
    std::vector<std::string> ids;
    ids.reserve(headers.size());
    for (const ComposerHeader& h : headers) ids.push_back(h.composer_id);
    statuses = statuses_.read(global->get(), ids, global_identity, clock_->monotonic_now(), stats_);
  }

  static const ComposerStatus kNoStatus;
  std::unordered_map<std::string, ComposerState> kept;
  std::vector<AiSample> samples;
  ProbeStmt bubble_stmt;
  bool any_update_time = false;
  for (const ComposerHeader& h : headers) {
    any_update_time = any_update_time || h.last_updated_at != 0;
    const auto found = statuses.find(h.composer_id);
    const ComposerStatus& st = found != statuses.end() ? found->second : kNoStatus;

    std::uint64_t last = h.last_updated_at;
    if (st.last_updated_at && *st.last_updated_at > last) last = *st.last_updated_at;
    if (last == 0 || last < cutoff) continue;

    std::optional<ComposerState> previous;
    if (auto it = composers_.find(h.composer_id); it != composers_.end()) {
      previous = std::move(it->second);
      composers_.erase(it);
    }

    bool active = false;
    SampleState state = SampleState::Running;
    if (!previous) {
      state = SampleState::Working;
    } else if (is_writing(st.status) || last > previous->last_updated_at || st.header_count > previous->header_count) {
      state = SampleState::Working;
      active = true;
    } else if (st.last_header_type == 2 && st.status != "aborted") {
      state = SampleState::WaitingUser;
    }

    ComposerState next = previous ? std::move(*previous) : ComposerState{};
    if (!projects) {
      next.chat_votes.clear();
    } else if (keyed) {
      if (st.header_count < next.bubbles_read) {
        next.chat_votes.clear();
        next.bubbles_read = 0;
      }
      std::uint64_t end = st.header_count;
      if (is_writing(st.status) && end > 0) --end;  // the entry being written waits for a later scan
      if (end > next.bubbles_read) read_bubble_texts(global->get(), bubble_stmt, h.composer_id, end, next, *projects, stats_);
    }

    AiSample s;
    s.tool = "cursor";
    s.external_id = h.composer_id;
    s.project_path = h.workspace_path;
    s.chat_project_id = pick_chat_project(next.chat_votes);
    s.active = active;
    s.state = state;
    samples.push_back(std::move(s));

    next.last_updated_at = last;
    next.header_count = st.header_count;
    kept.insert_or_assign(h.composer_id, std::move(next));
  }
  composers_ = std::move(kept);

  if (samples.empty() && !any_update_time) return std::nullopt;
  return samples;
}

std::vector<AiSample> CursorProbe::scan_transcripts() {
  const std::vector<FoundFile> files =
      find_recent_logs(folder_cache_, *clock_, projects_root_, TRANSCRIPT_FOLDER_DEPTH);
  std::vector<AiSample> samples = transcripts_.scan_logs(
      "cursor", files, parse_chat_line, [](std::string_view role) { return role == "assistant"; });

  // Transcripts name no folder of their own; their project folder's name spells its path.
  for (AiSample& s : samples) {
    if (s.project_path) continue;
    const auto file = std::find_if(files.begin(), files.end(), [&s](const FoundFile& f) { return f.id == s.external_id; });
    if (file == files.end()) continue;
    std::optional<fs::path> slug_folder = path_parent(file->path);
    for (int level = 0; level < 2 && slug_folder; ++level) slug_folder = path_parent(*slug_folder);
    if (!slug_folder || !slug_folder->has_filename()) continue;
    const std::string slug = core::path_to_utf8_lossy(slug_folder->filename());
    for (std::string& candidate : transcript_slug_candidates(slug)) {
      const auto info = probe_file_info(core::path_from_utf8(candidate), true);
      if (info && info->is_dir) {
        s.project_path = std::move(candidate);
        break;
      }
    }
  }
  return samples;
}

}  // namespace kestrum::probes
