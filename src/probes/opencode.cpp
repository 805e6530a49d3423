#include "probes/opencode.h"

#include <sqlite3.h>

#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/utf8.h"
#include "probes/probe_db.h"
#include "probes/probe_roots.h"

namespace kestrum::probes {
namespace {

constexpr std::int64_t kWindowMs = 600000;

// Sessions not archived and updated (or, lacking an update time, created) at or after ?1, with the
// role of their latest message: one index lookup per session where `message` is indexed by session.
constexpr std::string_view kSessionsSql =
    "SELECT s.id, s.directory, COALESCE(s.time_updated, s.time_created, 0), "
    "(SELECT m.role FROM message m WHERE m.session_id = s.id ORDER BY m.time_created DESC LIMIT 1) "
    "FROM session s WHERE COALESCE(s.time_archived, 0) = 0 "
    "AND COALESCE(s.time_updated, s.time_created, 0) >= ?1";

// Without that index the lookup per session would read the whole message table once per session
// (3,000 sessions of 300,000 messages: minutes). Then the sessions come first, and one pass over
// the messages finds each one's latest.
constexpr std::string_view kRecentSessionsSql =
    "SELECT s.id, s.directory, COALESCE(s.time_updated, s.time_created, 0) FROM session s "
    "WHERE COALESCE(s.time_archived, 0) = 0 AND COALESCE(s.time_updated, s.time_created, 0) >= ?1";
constexpr std::string_view kMessagesSql = "SELECT session_id, role, time_created FROM message";

bool is_assistant_role(const std::optional<std::string>& role) {
  return role == "assistant" || role == "ai" || role == "agent";
}

std::int64_t unix_ms(platform::WallTime t) {
  if (t.sec < 0) return 0;  // a clock before 1970
  return t.sec * 1000 + static_cast<std::int64_t>(t.nsec / 1000000);
}

struct Row {
  std::string id;
  std::optional<std::string> directory;
  std::int64_t updated = 0;
  std::optional<std::string> role;
};

// A row whose columns do not have the expected types is skipped. Without `with_role` the row has
// three columns and its role is filled in later.
std::optional<Row> read_row(sqlite3_stmt* stmt, bool with_role = true) {
  Row row;
  auto id = column_text(stmt, 0);
  if (!id) return std::nullopt;
  row.id = std::move(*id);
  if (!column_is_null(stmt, 1)) {
    row.directory = column_text(stmt, 1);
    if (!row.directory) return std::nullopt;
  }
  auto updated = column_int64(stmt, 2);
  if (!updated) return std::nullopt;
  row.updated = *updated;
  if (with_role && !column_is_null(stmt, 3)) {
    row.role = column_text(stmt, 3);
    if (!row.role) return std::nullopt;
  }
  return row;
}

// An SQL value as ORDER BY ranks it: NULL, then numbers (integers and reals by value), then text,
// then blobs (both by their bytes).
struct SqlOrderKey {
  int rank = 0;  // 0 NULL, 1 number, 2 text, 3 blob
  bool is_int = false;
  std::int64_t i = 0;
  double d = 0.0;
  std::string bytes;

  static SqlOrderKey of(sqlite3_stmt* stmt, int column) {
    SqlOrderKey k;
    switch (sqlite3_column_type(stmt, column)) {
      case SQLITE_INTEGER:
        k.rank = 1;
        k.is_int = true;
        k.i = sqlite3_column_int64(stmt, column);
        break;
      case SQLITE_FLOAT:
        k.rank = 1;
        k.d = sqlite3_column_double(stmt, column);
        break;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        k.rank = sqlite3_column_type(stmt, column) == SQLITE_TEXT ? 2 : 3;
        const void* p = k.rank == 2 ? static_cast<const void*>(sqlite3_column_text(stmt, column))
                                    : sqlite3_column_blob(stmt, column);
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
        if (p != nullptr) k.bytes.assign(static_cast<const char*>(p), n);
        break;
      }
      default:
        break;
    }
    return k;
  }
};

// <0, 0, >0 as an integer compares with a real, exactly (a double cannot hold every int64).
int compare_int_real(std::int64_t i, double r) {
  if (r < -9223372036854775808.0) return 1;
  if (r >= 9223372036854775808.0) return -1;
  const auto whole = static_cast<std::int64_t>(r);  // toward zero
  if (i != whole) return i < whole ? -1 : 1;
  const double frac = r - static_cast<double>(whole);
  return frac > 0 ? -1 : frac < 0 ? 1 : 0;
}

int compare(const SqlOrderKey& a, const SqlOrderKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.rank == 1) {
    if (a.is_int && b.is_int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (!a.is_int && !b.is_int) return a.d < b.d ? -1 : a.d > b.d ? 1 : 0;
    return a.is_int ? compare_int_real(a.i, b.d) : -compare_int_real(b.i, a.d);
  }
  if (a.rank >= 2) return a.bytes.compare(b.bytes) < 0 ? -1 : a.bytes == b.bytes ? 0 : 1;
  return 0;
}

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The latest message of each listed session (the greatest time_created as ORDER BY ranks it; a tie
// keeps the first met) in one pass over the message table. Its role must be text or NULL, else the
// session's rows are dropped, as a row with a bad role column is. False when the pass fails.
bool fill_latest_roles(sqlite3* db, std::vector<std::optional<Row>>& rows, std::uint64_t& scan_steps) {
  struct Latest {
    bool seen = false;
    SqlOrderKey time;
    int role_type = SQLITE_NULL;
    std::string role;  // the role's bytes when text; checked once the pass is over
  };
  std::unordered_map<std::string, Latest, TransparentHash, std::equal_to<>> latest;
  for (const std::optional<Row>& row : rows) {
    if (row) latest.try_emplace(row->id);
  }
  if (latest.empty()) return true;
  auto stmt = prepare_probe_statement(db, kMessagesSql);
  if (!stmt) return false;
  sqlite3_stmt* st = stmt->get();
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // Only a text session_id equals a text session id.
    if (sqlite3_column_type(st, 0) != SQLITE_TEXT) continue;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const std::string_view sid(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    auto it = latest.find(sid);
    if (it == latest.end()) continue;
    Latest& l = it->second;
    SqlOrderKey time = SqlOrderKey::of(st, 2);
    if (l.seen && compare(time, l.time) <= 0) continue;
    l.seen = true;
    l.time = std::move(time);
    l.role_type = sqlite3_column_type(st, 1);
    if (l.role_type == SQLITE_TEXT) {
      const auto* r = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      l.role.assign(r ? r : "", static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
    }
  }
  scan_steps += full_scan_steps(st);
  if (rc != SQLITE_DONE) return false;
  for (std::optional<Row>& row : rows) {
    if (!row) continue;
    const Latest& l = latest.find(row->id)->second;
    if (l.role_type == SQLITE_NULL) {
      row->role.reset();
    } else if (l.role_type == SQLITE_TEXT && is_valid_utf8(l.role)) {
      row->role = l.role;
    } else {
      row.reset();  // a role that is not text
    }
  }
  return true;
}

}  // namespace

OpenCodeProbe::OpenCodeProbe(std::optional<std::filesystem::path> db_path, const platform::Clock& clock)
    : db_path_(std::move(db_path)), clock_(&clock) {}

bool OpenCodeProbe::is_available() const { return root_exists(db_path_); }

std::vector<AiSample> OpenCodeProbe::scan() {
  std::vector<AiSample> samples;
  if (!db_path_) return samples;
  auto db = open_readonly_db(*db_path_);
  if (!db) return samples;

  const std::int64_t cutoff = unix_ms(clock_->wall_now()) - kWindowMs;
  last_full_scan_steps_ = 0;
  const bool indexed = table_indexed_by(db->get(), "message", "session_id");
  auto stmt = prepare_probe_statement(db->get(), indexed ? kSessionsSql : kRecentSessionsSql);
  if (!stmt) return samples;
  if (sqlite3_bind_int64(stmt->get(), 1, cutoff) != SQLITE_OK) return samples;

  // The rows in the order the database returns them; an error while stepping ends the reading.
  std::vector<std::optional<Row>> rows;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) rows.push_back(read_row(stmt->get(), indexed));
  last_full_scan_steps_ += full_scan_steps(stmt->get());
  // A failed pass over the messages is an error before the first row.
  if (!indexed && !fill_latest_roles(db->get(), rows, last_full_scan_steps_)) rows.clear();

  std::unordered_set<std::string> seen;
  for (std::optional<Row>& row : rows) {
    if (!row) continue;
    seen.insert(row->id);

    bool known = false;
    bool changed = true;
    auto [it, inserted] = last_updates_.try_emplace(row->id, row->updated);
    if (!inserted) {
      known = true;
      changed = row->updated > it->second;
      it->second = row->updated;
    }

    AiSample s;
    s.tool = "opencode";
    s.external_id = row->id;
    s.project_path = std::move(row->directory);
    s.active = known && changed;
    s.state = changed ? SampleState::Working
              : is_assistant_role(row->role) ? SampleState::WaitingUser
                                             : SampleState::Running;
    samples.push_back(std::move(s));
  }

  std::erase_if(last_updates_, [&seen](const auto& entry) { return !seen.contains(entry.first); });
  return samples;
}

}  // namespace kestrum::probes
