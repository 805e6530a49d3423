// The statuses of the Cursor editor's composers: what each composer's own document in the global
// database's `cursorDiskKV` says (update time, status word, number of conversation entries and the
// type of the last one), read by key in statements of at most COMPOSER_ID_BATCH ids.
//
// The documents are large (a whole conversation's headers each) and most do not change from one
// scan to the next, so `ComposerStatuses` reads them incrementally: every scan takes a fingerprint
// of each listed document (its rowid, its size and a hash of its first DOC_HEAD_BYTES, read through
// an incremental blob handle without reading the rest) and reads again only the documents whose
// fingerprint changed. The answer is the one the statement run over all listed documents gives,
// also where a document SQLite cannot read as JSON ends its batch. Everything is read again on the
// first scan, when the database file was replaced and every PROBE_DB_FULL_PASS_SECS: a rewrite
// that keeps a document's rowid, size and first bytes shows then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/file_info.h"

struct sqlite3;

namespace kestrum::probes {

// The most composer ids bound into one status statement.
inline constexpr std::size_t COMPOSER_ID_BATCH = 400;
// How many leading bytes of a document its fingerprint covers. They lie on the row's own page (a
// 4 KiB page keeps at least the first 489 bytes of a large row's record there), so taking them
// reads no overflow page.
inline constexpr std::size_t DOC_HEAD_BYTES = 256;

// One row of the status statement: what the composer's own document says.
struct ComposerStatus {
  std::optional<std::uint64_t> last_updated_at;
  std::optional<std::string> status;
  std::uint64_t header_count = 0;  // entries of the conversation
  std::optional<std::int64_t> last_header_type;

  friend bool operator==(const ComposerStatus&, const ComposerStatus&) = default;
};

// What the last composer read asked of the global database: for tests and benchmarks.
struct ComposerReadStats {
  std::vector<std::size_t> status_batches;  // ids bound into each status statement run
  std::uint64_t status_rows = 0;            // rows the status statements returned
  std::uint64_t bubble_statements = 0;      // conversation-text statements run
  std::uint64_t bubble_rows = 0;            // rows they returned
  std::uint64_t full_scan_steps = 0;        // SQLite's full-scan steps over all these statements
  bool full_status_read = false;            // every listed document was read (not only changed ones)
  std::uint64_t fingerprints = 0;           // documents whose fingerprint was taken
};

// The status statement for `ids` ids (its parameters unbound), for checking its query plan.
std::string composer_status_sql(std::size_t ids);
// The statement that finds the rows of `ids` documents by key, for the fingerprints.
std::string composer_rowid_sql(std::size_t ids);

// A floating-point millisecond count: truncated toward zero; negative and NaN give 0, values beyond
// the unsigned range the largest value.
std::uint64_t millis_from_double(double d);

// One stored row of a document, as far as its fingerprint tells it apart.
struct DocFingerprint {
  std::int64_t rowid = 0;
  std::int64_t bytes = -1;      // -1: the value is neither text nor a blob (never trusted)
  std::uint64_t head_hash = 0;  // FNV-1a of the first DOC_HEAD_BYTES bytes

  friend bool operator==(const DocFingerprint&, const DocFingerprint&) = default;
};

class ComposerStatuses {
 public:
  // The statuses of the documents of `ids` (composer ids, in list order), as the status statement
  // over all of them in batches of COMPOSER_ID_BATCH gives them. `file` is the identity of the
  // database file and `now` the probe's monotonic time.
  std::unordered_map<std::string, ComposerStatus> read(sqlite3* db, const std::vector<std::string>& ids,
                                                       const std::optional<platform::FileIdentity>& file,
                                                       platform::MonotonicInstant now, ComposerReadStats& stats);

  // Forgets everything: the next read reads every document.
  void clear();

 private:
  // What the status statement gives for one document read alone: the status of its last row read
  // (none without such a row), and whether a row made the statement fail (`breaks`): in a batch,
  // the documents after it in key order then get nothing.
  struct Known {
    std::vector<DocFingerprint> rows;
    std::optional<ComposerStatus> status;
    bool breaks = false;
  };

  std::unordered_map<std::string, ComposerStatus> read_all(sqlite3* db, const std::vector<std::string>& ids,
                                                           const std::optional<platform::FileIdentity>& file,
                                                           platform::MonotonicInstant now, ComposerReadStats& stats);

  std::unordered_map<std::string, Known> known_;
  bool complete_ = false;  // a full read filled `known_`, and every read since kept it up
  std::optional<platform::FileIdentity> identity_;
  platform::MonotonicInstant full_read_at_{};
};

}  // namespace kestrum::probes
