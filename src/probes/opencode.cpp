#include "probes/opencode.h"

#include <sqlite3.h>

#include <bit>
#include <chrono>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/utf8.h"
#include "probes/probe_db.h"
#include "probes/probe_io.h"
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
// (3,000 sessions of 300,000 messages: minutes). Then the sessions come first, and the latest
// message of each comes from what the probe keeps of the message table (`LatestMessages`).
constexpr std::string_view kRecentSessionsSql =
    "SELECT s.id, s.directory, COALESCE(s.time_updated, s.time_created, 0) FROM session s "
    "WHERE COALESCE(s.time_archived, 0) = 0 AND COALESCE(s.time_updated, s.time_created, 0) >= ?1";
// The whole message table in rowid order, and the rows from the last one read on.
constexpr std::string_view kAllMessagesSql =
    "SELECT rowid, session_id, role, time_created FROM message ORDER BY rowid";
constexpr std::string_view kNewMessagesSql =
    "SELECT rowid, session_id, role, time_created FROM message WHERE rowid >= ?1 ORDER BY rowid";
constexpr std::string_view kMessageByRowidSql =
    "SELECT rowid, session_id, role, time_created FROM message WHERE rowid = ?1";
// A table without rowids is read whole on every scan.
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

// Whether two values are the same value of the same storage type.
bool same_value(const SqlOrderKey& a, const SqlOrderKey& b) {
  return a.rank == b.rank && a.is_int == b.is_int && a.i == b.i &&
         std::bit_cast<std::uint64_t>(a.d) == std::bit_cast<std::uint64_t>(b.d) && a.bytes == b.bytes;
}

// A row's column as a view of its text; only a text session_id belongs to a (text) session id.
std::optional<std::string_view> text_column(sqlite3_stmt* st, int column) {
  if (sqlite3_column_type(st, column) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
  return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
}

}  // namespace

// The latest message of every session (the greatest time_created as ORDER BY ranks it; of equal
// times the first in rowid order), kept between scans. The whole table is read on the first scan,
// when the store's file was replaced and every PROBE_DB_FULL_PASS_SECS; in between only the rows
// from the last one read on, by rowid, so a scan costs the new messages. A rewritten or removed
// last row (its rowid reused, say) is seen and sends the scan to a full read; a change to an older
// row is seen by the next full read.
struct OpenCodeProbe::LatestMessages {
  struct Latest {
    SqlOrderKey time;
    std::int64_t rowid = 0;
    // A full read leaves the role to be looked up by rowid when the session is listed.
    bool role_known = true;
    int role_type = SQLITE_NULL;
    std::string role;  // the role's bytes when text; checked when it is used
  };
  struct LastRow {
    std::int64_t rowid = 0;
    SqlOrderKey session_id, role, time;
    bool same_as(std::int64_t id, sqlite3_stmt* st) const {
      return rowid == id && same_value(session_id, SqlOrderKey::of(st, 1)) && same_value(role, SqlOrderKey::of(st, 2)) &&
             same_value(time, SqlOrderKey::of(st, 3));
    }
  };

  std::unordered_map<std::string, Latest, TransparentHash, std::equal_to<>> by_session;
  bool valid = false;      // a full read succeeded and every read since
  bool by_rowid = false;   // the table has rowids in increasing order to read new rows by
  std::optional<LastRow> last;  // none while the table had no row
  std::optional<platform::FileIdentity> identity;  // of the file the full read was made on
  platform::MonotonicInstant full_read_at{};

  // Brings the memory up to date; false when the table could not be read (nothing is known then).
  bool read(sqlite3* db, const std::optional<platform::FileIdentity>& file, platform::MonotonicInstant now,
            MessageRead& stats, std::uint64_t& scan_steps) {
    // Past the scan's time limit nothing more is read: a read of a few new rows is too short for
    // the statement's own check of the limit to come round.
    if (probe_scan_expired()) return false;
    const bool due = !valid || !by_rowid || file != identity ||
                     now - full_read_at >= std::chrono::seconds(PROBE_DB_FULL_PASS_SECS);
    if (!due) {
      switch (read_new(db, stats, scan_steps)) {
        case Outcome::kRead:
          return true;
        case Outcome::kFailed:
          valid = false;
          return false;
        case Outcome::kRowsChanged:
          break;
      }
    }
    stats = MessageRead{};
    return read_all(db, file, now, stats, scan_steps);
  }

  // Sets each row's role to that of its session's latest message; a row whose latest message has a
  // role that is not text is dropped, as a row with a bad role column is.
  void fill_roles(sqlite3* db, std::vector<std::optional<Row>>& rows) {
    ProbeStmt by_rowid_stmt;
    for (std::optional<Row>& row : rows) {
      if (!row) continue;
      const auto it = by_session.find(std::string_view(row->id));
      if (it != by_session.end() && !it->second.role_known) look_up_role(db, by_rowid_stmt, it->first, it->second);
      if (it == by_session.end() || it->second.role_type == SQLITE_NULL) {
        row->role.reset();
      } else if (it->second.role_type == SQLITE_TEXT && core::is_valid_utf8(it->second.role)) {
        row->role = it->second.role;
      } else {
        row.reset();
      }
    }
  }

 private:
  enum class Outcome { kRead, kFailed, kRowsChanged };

  // One message row: session_id, role and time_created from column `first` on. With `rowid` the
  // role is not read but looked up later, for listed sessions only.
  void absorb(sqlite3_stmt* st, int first, std::optional<std::int64_t> rowid = std::nullopt) {
    const std::optional<std::string_view> sid = text_column(st, first);
    if (!sid) return;
    auto it = by_session.find(*sid);
    const int time_column = first + 2;
    if (it == by_session.end()) {
      Latest fresh;
      fresh.time = SqlOrderKey::of(st, time_column);
      it = by_session.emplace(std::string(*sid), std::move(fresh)).first;
    } else if (SqlOrderKey& kept = it->second.time; kept.is_int && sqlite3_column_type(st, time_column) == SQLITE_INTEGER) {
      // Integer times, as a store has them: compared without copying the value first.
      const std::int64_t t = sqlite3_column_int64(st, time_column);
      if (t <= kept.i) return;
      kept.i = t;
    } else {
      SqlOrderKey time = SqlOrderKey::of(st, time_column);
      if (compare(time, kept) <= 0) return;
      kept = std::move(time);
    }
    Latest& l = it->second;
    if (rowid) {
      l.rowid = *rowid;
      l.role_known = false;
      return;
    }
    l.role_known = true;
    read_role(st, first + 1, l);
  }

  static void read_role(sqlite3_stmt* st, int column, Latest& l) {
    l.role_type = sqlite3_column_type(st, column);
    if (l.role_type == SQLITE_TEXT) {
      const auto* r = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
      l.role.assign(r ? r : "", static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
    } else {
      l.role.clear();
    }
  }

  // The role of the latest message of `session`, read by its rowid. A row that is gone or belongs
  // to another session now (the table changed since it was read) gives no role for this scan and
  // a full read at the next.
  void look_up_role(sqlite3* db, ProbeStmt& stmt, std::string_view session, Latest& l) {
    l.role_known = true;
    l.role_type = SQLITE_NULL;
    l.role.clear();
    if (!stmt) {
      auto made = prepare_probe_statement(db, kMessageByRowidSql);
      if (!made) {
        valid = false;
        return;
      }
      stmt = std::move(*made);
    }
    sqlite3_stmt* st = stmt.get();
    sqlite3_reset(st);
    if (sqlite3_bind_int64(st, 1, l.rowid) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW ||
        text_column(st, 1) != session) {
      valid = false;
      return;
    }
    read_role(st, 2, l);
  }

  // Keeps the row under `rowid` as it reads now, to tell at the next scan whether it changed.
  // False when it cannot be read.
  bool remember_last(sqlite3* db, std::int64_t rowid) {
    auto stmt = prepare_probe_statement(db, kMessageByRowidSql);
    if (!stmt || sqlite3_bind_int64(stmt->get(), 1, rowid) != SQLITE_OK || sqlite3_step(stmt->get()) != SQLITE_ROW) {
      return false;
    }
    sqlite3_stmt* st = stmt->get();
    last = LastRow{rowid, SqlOrderKey::of(st, 1), SqlOrderKey::of(st, 2), SqlOrderKey::of(st, 3)};
    return true;
  }

  // The rows from the last one read on: that row first, as it was, then the new ones.
  Outcome read_new(sqlite3* db, MessageRead& stats, std::uint64_t& scan_steps) {
    auto stmt = prepare_probe_statement(db, kNewMessagesSql);
    if (!stmt) return Outcome::kRowsChanged;
    sqlite3_stmt* st = stmt->get();
    if (sqlite3_bind_int64(st, 1, last ? last->rowid : std::numeric_limits<std::int64_t>::min()) != SQLITE_OK) {
      return Outcome::kRowsChanged;
    }
    int rc = SQLITE_ROW;
    bool first = last.has_value();
    std::optional<std::int64_t> newest;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      ++stats.rows;
      const std::int64_t rowid = sqlite3_column_int64(st, 0);
      if (first) {
        if (!last->same_as(rowid, st)) return Outcome::kRowsChanged;
        first = false;
        continue;
      }
      if ((newest && rowid <= *newest) || (last && rowid <= last->rowid)) return Outcome::kRowsChanged;
      absorb(st, 1);
      newest = rowid;
    }
    scan_steps += full_scan_steps(st);
    if (rc != SQLITE_DONE) return Outcome::kFailed;
    if (first) return Outcome::kRowsChanged;  // the last row read is gone
    if (newest && !remember_last(db, *newest)) valid = false;  // the next scan reads the table whole
    return Outcome::kRead;
  }

  // The whole table, in rowid order where it has rowids.
  bool read_all(sqlite3* db, const std::optional<platform::FileIdentity>& file, platform::MonotonicInstant now,
                MessageRead& stats, std::uint64_t& scan_steps) {
    valid = false;
    by_session.clear();
    last.reset();
    stats.full = true;
    auto stmt = prepare_probe_statement(db, kAllMessagesSql);
    by_rowid = stmt.ok();
    if (!by_rowid) stmt = prepare_probe_statement(db, kMessagesSql);
    if (!stmt) return false;
    sqlite3_stmt* st = stmt->get();
    const bool rowids = by_rowid;
    int rc = SQLITE_ROW;
    std::optional<std::int64_t> newest;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      ++stats.rows;
      if (!rowids) {
        absorb(st, 0);
        continue;
      }
      const std::int64_t rowid = sqlite3_column_int64(st, 0);
      // A column of the table's own named "rowid" hides the rowid: its values need not increase.
      if (newest && rowid <= *newest) by_rowid = false;
      newest = rowid;
      absorb(st, 1, rowid);
    }
    scan_steps += full_scan_steps(st);
    if (rc != SQLITE_DONE) return false;
    identity = file;
    full_read_at = now;
    valid = !by_rowid || !newest || remember_last(db, *newest);
    return true;
  }
};

OpenCodeProbe::OpenCodeProbe(std::optional<std::filesystem::path> db_path, const platform::Clock& clock)
    : db_path_(std::move(db_path)), clock_(&clock) {}

OpenCodeProbe::~OpenCodeProbe() = default;

bool OpenCodeProbe::is_available() const { return root_exists(db_path_); }

std::vector<AiSample> OpenCodeProbe::scan() {
  std::vector<AiSample> samples;
  if (!db_path_) return samples;
  // Which file this is: a store replaced since the previous scan has its messages read whole.
  std::optional<platform::FileIdentity> identity;
  if (auto info = probe_file_info(*db_path_, true)) identity = info->identity;
  auto db = open_readonly_db(*db_path_);
  if (!db) return samples;

  const std::int64_t cutoff = unix_ms(clock_->wall_now()) - kWindowMs;
  last_full_scan_steps_ = 0;
  last_message_read_ = MessageRead{};
  const bool indexed = table_indexed_by(db->get(), "message", "session_id");
  if (indexed) latest_.reset();
  auto stmt = prepare_probe_statement(db->get(), indexed ? kSessionsSql : kRecentSessionsSql);
  if (!stmt) return samples;
  if (sqlite3_bind_int64(stmt->get(), 1, cutoff) != SQLITE_OK) return samples;

  // The rows in the order the database returns them; an error while stepping ends the reading.
  std::vector<std::optional<Row>> rows;
  while (sqlite3_step(stmt->get()) == SQLITE_ROW) rows.push_back(read_row(stmt->get(), indexed));
  last_full_scan_steps_ += full_scan_steps(stmt->get());
  if (!indexed) {
    if (!latest_) latest_ = std::make_unique<LatestMessages>();
    // A failed read of the messages is an error before the first row.
    if (latest_->read(db->get(), identity, clock_->monotonic_now(), last_message_read_, last_full_scan_steps_)) {
      latest_->fill_roles(db->get(), rows);
    } else {
      rows.clear();
    }
  }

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
