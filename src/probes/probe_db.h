// Other programs' SQLite databases, opened so that they cannot be disturbed: read-only (never
// created, never written), with extended result codes and a short busy timeout so a scan does not
// wait on a program that is writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrum::probes {

inline constexpr int PROBE_DB_BUSY_TIMEOUT_MS = 50;
// A store that a probe reads incrementally (only what changed since its previous scan) is read in
// full on the first scan, when its file was replaced, and at least this often, so that a change
// the incremental read cannot see lasts no longer than this.
inline constexpr std::int64_t PROBE_DB_FULL_PASS_SECS = 600;
// How many virtual-machine steps a statement runs between two checks of the scan's time limit
// (probe_io.h); past the limit the statement is interrupted.
inline constexpr int PROBE_DB_PROGRESS_STEPS = 10000;

struct ProbeDbCloser {
  void operator()(sqlite3* db) const;
};
struct ProbeStmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};

// A read-only connection; closed when it goes.
using ProbeDb = std::unique_ptr<sqlite3, ProbeDbCloser>;
// A prepared statement; finalized when it goes (before its connection).
using ProbeStmt = std::unique_ptr<sqlite3_stmt, ProbeStmtFinalizer>;

// Opens the database at `path` read-only. Fails for a path that is not valid Unicode or holds a NUL,
// and for a file that is missing or cannot be opened; errors of a file that is no database show
// only when it is queried.
Result<ProbeDb> open_readonly_db(const std::filesystem::path& path);

// Prepares one statement; values are bound to its parameters, never written into the SQL.
Result<ProbeStmt> prepare_probe_statement(sqlite3* db, std::string_view sql);

// Column readers that accept only the column's exact storage type: text must also be valid UTF-8.
std::optional<std::string> column_text(sqlite3_stmt* stmt, int column);
std::optional<std::int64_t> column_int64(sqlite3_stmt* stmt, int column);
bool column_is_null(sqlite3_stmt* stmt, int column);

// Whether `table` has a full (not partial) index whose first column is `column`: a lookup by that
// column then reads a few rows, not the whole table. False when it cannot be told.
bool table_indexed_by(sqlite3* db, std::string_view table, std::string_view column);

// SQLite's count of the rows a statement stepped over in full-table scans so far.
std::uint64_t full_scan_steps(sqlite3_stmt* stmt);

}  // namespace kestrum::probes
