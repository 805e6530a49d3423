#include "probes/probe_db.h"

#include <sqlite3.h>

#include <type_traits>

#include "core/utf8.h"
#include "probes/path_key.h"
#include "probes/probe_io.h"

namespace kestrum::probes {

void ProbeDbCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void ProbeStmtFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

namespace {

// True for a database in write-ahead-log mode whose "-wal" or "-shm" file is missing. The owning
// program keeps both while it has the database open; without them even a read-only connection
// would create them in that program's folder and leave them behind.
bool wal_files_missing(platform::ReadOnlyFile& file, const std::filesystem::path& db) {
  char header[20];
  auto n = probe_read_at(file, 0, header, sizeof header);
  if (!n || *n < sizeof header) return false;
  if (std::string_view(header, 16) != std::string_view("SQLite format 3\0", 16)) return false;
  if (header[18] != 2 && header[19] != 2) return false;
  return !probe_file_info(std::filesystem::path(db) += "-wal", false) ||
         !probe_file_info(std::filesystem::path(db) += "-shm", false);
}

}  // namespace

Result<ProbeDb> open_readonly_db(const std::filesystem::path& path) {
  if (path_has_nul(path)) return Error{"database path holds a nul character"};
  {
    // Only a regular file reaches SQLite: a named pipe under the name would block its open.
    Result<platform::ReadOnlyFile> file = probe_open_file(path);
    if (!file) return file.error();
    if (wal_files_missing(*file, path)) return Error{"database in wal mode without its wal files"};
  }
  // SQLite takes UTF-8 names: a path whose text does not name it again is refused.
  std::string name = core::path_to_utf8_lossy(path);
  if (core::path_from_utf8(name).native() != path.native()) return Error{"database path is not valid unicode"};
  // This SQLite may be built to read names starting with "file:" as URIs, whose parameters could
  // change how the file is opened. A relative name gets a "./" so it is always just a file name.
  if (name.starts_with("file:")) name.insert(0, "./");

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  ProbeDb db(raw);
  if (rc != SQLITE_OK) {
    return Error{raw != nullptr ? std::string(sqlite3_errmsg(raw)) : std::string(sqlite3_errstr(rc))};
  }
  // Statements end (SQLITE_INTERRUPT) once the scan's time limit has passed.
  sqlite3_progress_handler(db.get(), PROBE_DB_PROGRESS_STEPS, [](void*) { return probe_scan_expired() ? 1 : 0; },
                           nullptr);
  if (sqlite3_busy_timeout(db.get(), PROBE_DB_BUSY_TIMEOUT_MS) != SQLITE_OK) {
    return Error{sqlite3_errmsg(db.get())};
  }
  return db;
}

Result<ProbeStmt> prepare_probe_statement(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  ProbeStmt stmt(raw);
  if (rc != SQLITE_OK || raw == nullptr) return Error{sqlite3_errmsg(db)};
  return stmt;
}

std::optional<std::string> column_text(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  if (bytes == nullptr) return std::string();
  std::string text(bytes, static_cast<std::size_t>(size));
  if (!core::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::int64_t> column_int64(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
}

bool column_is_null(sqlite3_stmt* stmt, int column) {
  return sqlite3_column_type(stmt, column) == SQLITE_NULL;
}

bool table_indexed_by(sqlite3* db, std::string_view table, std::string_view column) {
  auto stmt = prepare_probe_statement(db,
                                      "SELECT 1 FROM pragma_index_list(?1) l JOIN pragma_index_info(l.name) i "
                                      "WHERE l.partial = 0 AND i.seqno = 0 AND i.name = ?2 LIMIT 1");
  if (!stmt) return false;
  if (sqlite3_bind_text(stmt->get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(stmt->get(), 2, column.data(), static_cast<int>(column.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    return false;
  }
  return sqlite3_step(stmt->get()) == SQLITE_ROW;
}

std::uint64_t full_scan_steps(sqlite3_stmt* stmt) {
  return static_cast<std::uint64_t>(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0));
}

}  // namespace kestrum::probes
