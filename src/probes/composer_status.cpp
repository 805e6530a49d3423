#include "probes/composer_status.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_set>

#include "probes/probe_db.h"
#include "probes/probe_io.h"
#include "probes/session_files.h"

namespace kestrum::probes {
namespace {

constexpr std::string_view kComposerKeyPrefix = "composerData:";

// The composers' own documents: update time, status, number of conversation entries and the type of
// the last one, each document parsed once: one json_extract with three paths, whose JSON array the
// outer query takes apart (the small array, not the document), and json_array_length, which finds
// the same document in SQLite's parse cache of the statement. The OFFSET keeps the inner query a
// subquery of its own (a flattened one would repeat the json_extract for every column). The ids
// follow the head as "?,?,...,?", then the tail.
constexpr std::string_view kStatusSqlHead =
    "SELECT key, a ->> 0, a ->> 1, n, a ->> 2 FROM (SELECT key, json_extract(CAST(value AS TEXT), "
    "'$.lastUpdatedAt', '$.status', '$.fullConversationHeadersOnly[#-1].type') AS a, "
    "json_array_length(CAST(value AS TEXT), '$.fullConversationHeadersOnly') AS n FROM cursorDiskKV WHERE key IN (";
constexpr std::string_view kStatusSqlTail = ") LIMIT -1 OFFSET 0)";

// The rows of the documents, found by key through the table's index (the key and rowid are all
// the index holds), in key and rowid order.
constexpr std::string_view kRowidSqlHead = "SELECT key, rowid FROM cursorDiskKV WHERE key IN (";
constexpr std::string_view kRowidSqlTail = ") ORDER BY key, rowid";

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::int64_t int64_from_double(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// A decimal floating-point text (an optional sign, digits, a fraction, an exponent, or inf/nan).
std::optional<double> parse_decimal_double(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double d = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return d;
}

// An optional sign followed only by decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal_int64(std::string_view text) {
  // One optional sign, then decimal digits only ("+-5" is not a number).
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> status_millis(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: {
      const auto i = sqlite3_column_int64(stmt, col);
      return i < 0 ? 0 : static_cast<std::uint64_t>(i);
    }
    case SQLITE_FLOAT:
      return millis_from_double(sqlite3_column_double(stmt, col));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      const auto d = parse_decimal_double(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
      if (!d) return std::nullopt;
      return millis_from_double(*d);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> status_entry_type(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT:
      return int64_from_double(sqlite3_column_double(stmt, col));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      return parse_decimal_int64(std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))));
    }
    default:
      return std::nullopt;
  }
}

// One status row as (composer id, status); nullopt for a row that is skipped.
std::optional<std::pair<std::string, ComposerStatus>> read_status_row(sqlite3_stmt* stmt) {
  auto key = column_text(stmt, 0);
  if (!key || key->size() < kComposerKeyPrefix.size() || !key->starts_with(kComposerKeyPrefix)) return std::nullopt;
  ComposerStatus st;
  st.last_updated_at = status_millis(stmt, 1);
  if (!column_is_null(stmt, 2)) {
    st.status = column_text(stmt, 2);
    if (!st.status) return std::nullopt;
  }
  if (!column_is_null(stmt, 3)) {
    const auto count = column_int64(stmt, 3);
    if (!count) return std::nullopt;
    st.header_count = *count < 0 ? 0 : static_cast<std::uint64_t>(*count);
  }
  st.last_header_type = status_entry_type(stmt, 4);
  return std::pair{key->substr(kComposerKeyPrefix.size()), std::move(st)};
}


std::string in_list_sql(std::string_view head, std::size_t n, std::string_view tail) {
  std::string sql(head);
  for (std::size_t i = 0; i < n; ++i) sql += i == 0 ? "?" : ",?";
  sql += tail;
  return sql;
}

// A statement over a list of keys, prepared again only when the list's length changes.
class KeyListStatement {
 public:
  KeyListStatement(std::string_view head, std::string_view tail) : head_(head), tail_(tail) {}

  // The statement for `ids`, reset, with "composerData:<id>" bound for each; nullptr when it
  // cannot be prepared or bound.
  sqlite3_stmt* bind(sqlite3* db, std::span<const std::string> ids) {
    if (!stmt_ || size_ != ids.size()) {
      stmt_.reset();
      auto made = prepare_probe_statement(db, in_list_sql(head_, ids.size(), tail_));
      if (!made) return nullptr;
      stmt_ = std::move(*made);
      size_ = ids.size();
    } else {
      sqlite3_reset(stmt_.get());
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string key = std::string(kComposerKeyPrefix) + ids[i];
      if (sqlite3_bind_text(stmt_.get(), static_cast<int>(i + 1), key.data(), static_cast<int>(key.size()),
                            SQLITE_TRANSIENT) != SQLITE_OK) {
        return nullptr;
      }
    }
    return stmt_.get();
  }

 private:
  std::string_view head_, tail_;
  ProbeStmt stmt_;
  std::size_t size_ = 0;
};

// The status statement over `ids`: each row read goes to `out` by id, a later one replacing an
// earlier. Returns the statement's last step code (SQLITE_DONE when it read every row), or
// SQLITE_MISUSE when it could not be prepared or bound (then it ran no step).
int run_status(sqlite3* db, KeyListStatement& statement, std::span<const std::string> ids,
               std::unordered_map<std::string, ComposerStatus>& out, ComposerReadStats& stats) {
  sqlite3_stmt* stmt = statement.bind(db, ids);
  if (stmt == nullptr) return SQLITE_MISUSE;
  stats.status_batches.push_back(ids.size());
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++stats.status_rows;
    if (auto row = read_status_row(stmt)) out.insert_or_assign(std::move(row->first), std::move(row->second));
  }
  stats.full_scan_steps += full_scan_steps(stmt);
  return rc;
}

using Fingerprints = std::unordered_map<std::string, std::vector<DocFingerprint>>;

// An incremental blob handle on `cursorDiskKV.value`, moved from row to row.
class ValueBlob {
 public:
  ~ValueBlob() { close(); }

  // The fingerprint of the row; `bytes` -1 when its value is not text or a blob.
  DocFingerprint fingerprint(sqlite3* db, std::int64_t rowid) {
    DocFingerprint fp;
    fp.rowid = rowid;
    const int rc = blob_ != nullptr ? sqlite3_blob_reopen(blob_, rowid)
                                    : sqlite3_blob_open(db, "main", "cursorDiskKV", "value", rowid, 0, &blob_);
    if (rc != SQLITE_OK) {
      close();  // a handle that failed to move is of no further use
      return fp;
    }
    const int bytes = sqlite3_blob_bytes(blob_);
    const int head = std::min(bytes, static_cast<int>(DOC_HEAD_BYTES));
    if (sqlite3_blob_read(blob_, head_, head, 0) != SQLITE_OK) {
      close();
      return fp;
    }
    fp.bytes = bytes;
    fp.head_hash = fnv1a_64(std::string_view(head_, static_cast<std::size_t>(head)));
    return fp;
  }

  void close() {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
    blob_ = nullptr;
  }

 private:
  sqlite3_blob* blob_ = nullptr;
  char head_[DOC_HEAD_BYTES];
};

// The fingerprints of the rows stored under the documents of `ids` (documents without a row are
// absent); nullopt when they cannot all be taken.
std::optional<Fingerprints> take_fingerprints(sqlite3* db, const std::vector<std::string>& ids,
                                              ComposerReadStats& stats) {
  Fingerprints out;
  KeyListStatement statement(kRowidSqlHead, kRowidSqlTail);
  ValueBlob blob;
  for (std::size_t begin = 0; begin < ids.size(); begin += COMPOSER_ID_BATCH) {
    const std::size_t n = std::min(COMPOSER_ID_BATCH, ids.size() - begin);
    sqlite3_stmt* stmt = statement.bind(db, std::span(ids).subspan(begin, n));
    if (stmt == nullptr) return std::nullopt;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto key = column_text(stmt, 0);
      if (!key || !key->starts_with(kComposerKeyPrefix)) continue;
      ++stats.fingerprints;
      out[key->substr(kComposerKeyPrefix.size())].push_back(blob.fingerprint(db, sqlite3_column_int64(stmt, 1)));
    }
    stats.full_scan_steps += full_scan_steps(stmt);
    if (rc != SQLITE_DONE) return std::nullopt;
  }
  return out;
}

const std::vector<DocFingerprint>& rows_of(const Fingerprints& prints, const std::string& id) {
  static const std::vector<DocFingerprint> kNone;
  const auto it = prints.find(id);
  return it == prints.end() ? kNone : it->second;
}

bool all_readable(const std::vector<DocFingerprint>& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const DocFingerprint& fp) { return fp.bytes >= 0; });
}

std::optional<ComposerStatus> status_of(const std::unordered_map<std::string, ComposerStatus>& got,
                                        const std::string& id) {
  const auto it = got.find(id);
  if (it == got.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// A floating-point millisecond count: truncated toward zero; negative and NaN give 0, values beyond
// the unsigned range the largest value.
std::uint64_t millis_from_double(double d) {
  if (!(d > 0)) return 0;
  if (d >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(d);
}

std::string composer_status_sql(std::size_t ids) { return in_list_sql(kStatusSqlHead, ids, kStatusSqlTail); }

std::string composer_rowid_sql(std::size_t ids) { return in_list_sql(kRowidSqlHead, ids, kRowidSqlTail); }

void ComposerStatuses::clear() {
  known_.clear();
  complete_ = false;
}

std::unordered_map<std::string, ComposerStatus> ComposerStatuses::read_all(
    sqlite3* db, const std::vector<std::string>& ids, const std::optional<platform::FileIdentity>& file,
    platform::MonotonicInstant now, ComposerReadStats& stats) {
  clear();
  stats.full_status_read = true;
  // The fingerprints come first: a document written between them and its status is read again at
  // the next scan.
  const std::optional<Fingerprints> prints = take_fingerprints(db, ids, stats);
  std::unordered_map<std::string, ComposerStatus> out;
  std::unordered_map<std::string, Known> known;
  KeyListStatement statement(kStatusSqlHead, kStatusSqlTail);
  for (std::size_t begin = 0; begin < ids.size(); begin += COMPOSER_ID_BATCH) {
    const auto batch = std::span(ids).subspan(begin, std::min(COMPOSER_ID_BATCH, ids.size() - begin));
    std::unordered_map<std::string, ComposerStatus> got;
    // A batch that cannot be prepared gives nothing; a failed step ends its batch, whose documents
    // are then read again, one by one where need be, at the next scan.
    const int rc = run_status(db, statement, batch, got, stats);
    if (rc == SQLITE_DONE && prints) {
      for (const std::string& id : batch) known[id] = Known{rows_of(*prints, id), status_of(got, id), false};
    }
    for (auto& [id, status] : got) out.insert_or_assign(id, std::move(status));
  }
  if (prints) {
    known_ = std::move(known);
    complete_ = true;
    identity_ = file;
    full_read_at_ = now;
  }
  return out;
}

std::unordered_map<std::string, ComposerStatus> ComposerStatuses::read(
    sqlite3* db, const std::vector<std::string>& ids, const std::optional<platform::FileIdentity>& file,
    platform::MonotonicInstant now, ComposerReadStats& stats) {
  if (!complete_ || file != identity_ || now - full_read_at_ >= std::chrono::seconds(PROBE_DB_FULL_PASS_SECS)) {
    return read_all(db, ids, file, now, stats);
  }
  const std::optional<Fingerprints> prints = take_fingerprints(db, ids, stats);
  if (!prints) return read_all(db, ids, file, now, stats);

  // Documents whose rows kept their fingerprints keep what was read of them; the others are read
  // again, in batches, and one by one where a batch fails, so each gets its own answer.
  std::unordered_map<std::string, Known> known;
  std::vector<std::string> changed;
  for (const std::string& id : ids) {
    const std::vector<DocFingerprint>& rows = rows_of(*prints, id);
    auto it = known_.find(id);
    if (it != known_.end() && it->second.rows == rows && all_readable(rows)) {
      known.emplace(id, std::move(it->second));
    } else {
      changed.push_back(id);
    }
  }
  KeyListStatement batch_statement(kStatusSqlHead, kStatusSqlTail);
  KeyListStatement one_statement(kStatusSqlHead, kStatusSqlTail);
  for (std::size_t begin = 0; begin < changed.size(); begin += COMPOSER_ID_BATCH) {
    const auto batch = std::span(changed).subspan(begin, std::min(COMPOSER_ID_BATCH, changed.size() - begin));
    std::unordered_map<std::string, ComposerStatus> got;
    if (run_status(db, batch_statement, batch, got, stats) == SQLITE_DONE) {
      for (const std::string& id : batch) known[id] = Known{rows_of(*prints, id), status_of(got, id), false};
      continue;
    }
    for (const std::string& id : batch) {
      std::unordered_map<std::string, ComposerStatus> alone;
      const int rc = run_status(db, one_statement, std::span(&id, 1), alone, stats);
      // SQLITE_ERROR is the document's own (SQLite cannot read it as JSON); anything else (busy,
      // interrupted) leaves the document unknown for this scan, to be read again at the next.
      if (rc == SQLITE_DONE || (rc & 0xff) == SQLITE_ERROR) {
        known[id] = Known{rows_of(*prints, id), status_of(alone, id), rc != SQLITE_DONE};
      }
    }
  }
  known_ = std::move(known);

  // The answer of the statement over every listed document in batches: in each batch the
  // documents come in key order, and one that cannot be read ends the batch.
  std::unordered_map<std::string, ComposerStatus> out;
  std::vector<const std::string*> order;
  for (std::size_t begin = 0; begin < ids.size(); begin += COMPOSER_ID_BATCH) {
    order.clear();
    for (std::size_t i = begin; i < std::min(ids.size(), begin + COMPOSER_ID_BATCH); ++i) order.push_back(&ids[i]);
    std::sort(order.begin(), order.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    for (const std::string* id : order) {
      const auto it = known_.find(*id);
      if (it == known_.end()) break;
      if (it->second.status) out.insert_or_assign(*id, *it->second.status);
      if (it->second.breaks) break;
    }
  }
  return out;
}

}  // namespace kestrum::probes
