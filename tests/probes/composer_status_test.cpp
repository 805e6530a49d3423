// The composers' statuses read incrementally from a real state.vscdb: a document is read again only
// when its fingerprint (rowid, size, first bytes) changed, and the answer is always the one the
// status statement over every listed document gives.
#include "probes/composer_status.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <random>

#include "platform/fakes/fake_clock.h"
#include "probes/probe_db.h"
#include "state_db_file.h"
#include "support/temp_home.h"

namespace kestrum::probes {
namespace {

namespace fs = std::filesystem;

// How a document is stored.
enum class Stored { kText, kBlob, kNull, kInteger, kInfinity };

struct Store {
  kestrum::test::TempHome home;
  fs::path path = home.path() / "state.vscdb";
  std::unique_ptr<StateDbFile> db = open();
  platform::FakeClock clock;

  std::unique_ptr<StateDbFile> open() const {
    auto d = std::make_unique<StateDbFile>(path);
    d->exec("PRAGMA synchronous=OFF");  // the reader goes through the same file cache
    return d;
  }

  // Writes the document of `id`: as a new row (the editor's INSERT, which replaces the old row
  // under a new rowid) or into the row it has (an UPDATE, which keeps the rowid).
  void write(const std::string& id, Stored how, const std::string& value, bool in_place = false) {
    const std::string key = "composerData:" + id;
    const char* sql = in_place ? "UPDATE cursorDiskKV SET value = ?2 WHERE key = ?1"
                               : "INSERT INTO cursorDiskKV (key, value) VALUES (?1, ?2)";
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->raw(), sql, -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    switch (how) {
      case Stored::kText: sqlite3_bind_text(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT); break;
      case Stored::kBlob: sqlite3_bind_blob(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT); break;
      case Stored::kNull: sqlite3_bind_null(stmt, 2); break;
      case Stored::kInteger: sqlite3_bind_int64(stmt, 2, 42); break;
      case Stored::kInfinity: sqlite3_bind_double(stmt, 2, std::numeric_limits<double>::infinity()); break;
    }
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }

  std::optional<platform::FileIdentity> identity() const {
    auto info = platform::file_info(path, true);
    return info ? std::optional(info->identity) : std::nullopt;
  }

  // One read of `statuses` on a fresh read-only connection, as a scan makes it.
  std::unordered_map<std::string, ComposerStatus> read(ComposerStatuses& statuses, const std::vector<std::string>& ids,
                                                       ComposerReadStats& stats) {
    auto ro = open_readonly_db(path);
    EXPECT_TRUE(ro.ok());
    stats = ComposerReadStats{};
    return statuses.read(ro->get(), ids, identity(), clock.monotonic_now(), stats);
  }
};

// A composer document: its members in the editor's order, with a padding member of `pad` bytes
// before the status members, so that on a large document they lie past the fingerprinted head.
std::string composer_json(std::mt19937& rng, const std::string& id, std::size_t pad) {
  const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  static const char* const kStatuses[] = {"\"completed\"", "\"aborted\"", "\"generating\"", "\"applying\"",
                                          "\"Completed\"", "12", "null"};
  std::string doc = "{\"composerId\":\"" + id + "\",\"text\":\"" + std::string(pad, 'p') + "\"";
  if (pick(6) != 0) doc += ",\"lastUpdatedAt\":" + std::to_string(1700000000000 + pick(900000));
  if (pick(6) != 0) doc += std::string(",\"status\":") + kStatuses[pick(7)];
  doc += ",\"fullConversationHeadersOnly\":[";
  const int entries = pick(5);
  for (int i = 0; i < entries; ++i) {
    doc += (i ? "," : "") + std::string("{\"bubbleId\":\"b") + std::to_string(i) + "\",\"type\":" + (pick(2) ? "1" : "2") + "}";
  }
  return doc + "]}";
}

// The same document with the type of its last entry flipped (1 and 2): same size, same head when
// the change lies past it. Nullopt when it has no entry.
std::optional<std::string> flip_last_type(std::string doc) {
  const std::size_t at = doc.rfind("\"type\":");
  if (at == std::string::npos) return std::nullopt;
  char& digit = doc[at + 7];
  digit = digit == '1' ? '2' : '1';
  return doc;
}

// Random changes to a store of 450 composer documents (two status batches), a few per step:
// after each step the incremental read answers as a read of every document does, except where a
// rewrite kept a document's rowid, size and first DOC_HEAD_BYTES bytes; that shows at the next full
// read, at most PROBE_DB_FULL_PASS_SECS later.
TEST(ComposerStatuses, IncrementalReadsAnswerAsAFullRead) {
  constexpr int kComposers = 450;
  for (int sequence = 0; sequence < 10; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    Store store;
    std::mt19937 rng(static_cast<unsigned>(700 + sequence));
    const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    static const std::size_t kPads[] = {0, 200, 1500, 3000};
    std::vector<std::string> ids;
    std::map<std::string, std::string> text;  // the text documents as stored
    std::vector<std::string> not_text;          // documents once stored as another value
    store.db->exec("BEGIN");
    for (int i = 0; i < kComposers; ++i) {
      const std::string id = "c" + std::to_string(i);
      ids.push_back(id);
      text[id] = composer_json(rng, id, kPads[pick(4)]);
      store.write(id, Stored::kText, text[id]);
    }
    store.db->exec("COMMIT");
    std::shuffle(ids.begin(), ids.end(), rng);  // the list's order is not the keys' order

    ComposerStatuses incremental;
    ComposerReadStats stats;
    (void)store.read(incremental, ids, stats);
    ASSERT_TRUE(stats.full_status_read);
    bool unseen = false;  // a rewrite the fingerprint cannot see happened since the last full read
    for (int step = 0; step < 16; ++step) {
      std::string what;
      bool replaced = false;
      for (int change = 0; change < 1 + pick(4); ++change) {
        const std::string id = ids[static_cast<std::size_t>(pick(static_cast<int>(ids.size())))];
        switch (pick(12)) {
          case 0:
          case 1:
          case 2:
            what += " rewrite " + id;
            text[id] = composer_json(rng, id, kPads[pick(4)]);
            store.write(id, Stored::kText, text[id]);
            break;
          case 3:
          case 4: {
            what += " same-size " + id;
            auto flipped = text.contains(id) ? flip_last_type(text[id]) : std::nullopt;
            if (!flipped) break;
            unseen |= flipped->substr(0, DOC_HEAD_BYTES) == text[id].substr(0, DOC_HEAD_BYTES);
            text[id] = *flipped;
            store.write(id, Stored::kText, text[id], /*in_place=*/true);
            break;
          }
          case 5:
            what += " broken " + id;
            text.erase(id);
            store.write(id, Stored::kText, "{\"composerId\":\"" + id + "\",\"status\":" + std::string(pick(2000), ' '));
            break;
          case 6:
            what += " blob " + id;
            text.erase(id);
            store.write(id, Stored::kBlob, composer_json(rng, id, kPads[pick(4)]));
            break;
          case 7: {
            // Values no blob handle opens (their rows are read again on every scan), now and then
            // changed in place from one such value to another.
            static const Stored kOthers[] = {Stored::kNull, Stored::kInteger, Stored::kInfinity};
            const bool again = !not_text.empty() && pick(2) == 0;
            const std::string target = again ? not_text[static_cast<std::size_t>(pick(static_cast<int>(not_text.size())))] : id;
            what += " not text " + target;
            text.erase(target);
            not_text.push_back(target);
            store.write(target, kOthers[pick(3)], "", /*in_place=*/again || pick(2) == 0);
            break;
          }
          case 8:
            what += " removed " + id;
            text.erase(id);
            store.db->exec("DELETE FROM cursorDiskKV WHERE key = 'composerData:" + id + "'");
            break;
          case 9:
            what += " new composer";
            ids.push_back("n" + std::to_string(step) + "-" + std::to_string(change));
            text[ids.back()] = composer_json(rng, ids.back(), kPads[pick(4)]);
            store.write(ids.back(), Stored::kText, text[ids.back()]);
            break;
          case 10:
            what += " unlisted " + id;
            ids.erase(std::find(ids.begin(), ids.end(), id));
            break;
          default: {
            // One replacement between two reads: the new file is made while the old one exists,
            // so its identity differs from the one of the last full read.
            if (replaced) break;
            replaced = true;
            what += " file replaced";
            store.db.reset();
            const fs::path next = store.home.path() / "next.vscdb";
            fs::copy_file(store.path, next);
            {
              // Rows gone, and rewrites that keep rowid, size and head: only the new file tells.
              StateDbFile copy(next);
              copy.exec("DELETE FROM cursorDiskKV WHERE rowid % 7 = 0");
              copy.exec("UPDATE cursorDiskKV SET value = replace(value, '\"type\":1}]', '\"type\":2}]') "
                        "WHERE typeof(value) = 'text' AND length(value) > 2000");
            }
            fs::rename(next, store.path);
            store.db = store.open();
            text.clear();  // which documents went is not tracked: none is rewritten in place
            break;
          }
        }
      }
      SCOPED_TRACE("step " + std::to_string(step) + ":" + what);
      auto got = store.read(incremental, ids, stats);
      if (stats.full_status_read) unseen = false;
      ComposerStatuses whole;
      ComposerReadStats whole_stats;
      const auto expected = store.read(whole, ids, whole_stats);
      if (unseen && got != expected) {
        platform::FakeClock& clock = store.clock;
        clock.advance(std::chrono::seconds(PROBE_DB_FULL_PASS_SECS));
        got = store.read(incremental, ids, stats);
        EXPECT_TRUE(stats.full_status_read);
        unseen = false;
      }
      EXPECT_EQ(got, expected);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Steady state: only the fingerprints are taken, no document is read; a changed one is read alone.
TEST(ComposerStatuses, UnchangedDocumentsAreNotReadAgain) {
  Store store;
  std::mt19937 rng(3);
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    ids.push_back("c" + std::to_string(i));
    store.write(ids.back(), Stored::kText, composer_json(rng, ids.back(), 3000));
  }
  ComposerStatuses statuses;
  ComposerReadStats stats;
  const auto first = store.read(statuses, ids, stats);
  EXPECT_TRUE(stats.full_status_read);
  EXPECT_EQ(stats.status_batches, std::vector<std::size_t>{30});

  EXPECT_EQ(store.read(statuses, ids, stats), first);
  EXPECT_FALSE(stats.full_status_read);
  EXPECT_EQ(stats.fingerprints, 30u);
  EXPECT_TRUE(stats.status_batches.empty());

  store.write("c7", Stored::kText, composer_json(rng, "c7", 10));
  (void)store.read(statuses, ids, stats);
  EXPECT_EQ(stats.status_batches, std::vector<std::size_t>{1});

  store.clock.advance(std::chrono::seconds(PROBE_DB_FULL_PASS_SECS));
  (void)store.read(statuses, ids, stats);
  EXPECT_TRUE(stats.full_status_read);
}

// The fingerprints' rows are found through the key index alone.
TEST(ComposerStatuses, RowsAreFoundThroughTheKeyIndex) {
  Store store;
  store.db->exec("BEGIN");
  for (int i = 0; i < 5000; ++i) store.db->kv("bubbleId:other:" + std::to_string(i), "{}");
  store.db->exec("COMMIT");
  store.db->exec("ANALYZE");
  auto ro = open_readonly_db(store.path);
  ASSERT_TRUE(ro.ok());
  for (std::size_t n : {std::size_t{1}, COMPOSER_ID_BATCH}) {
    auto stmt = prepare_probe_statement(ro->get(), "EXPLAIN QUERY PLAN " + composer_rowid_sql(n));
    ASSERT_TRUE(stmt.ok());
    std::string plan;
    while (sqlite3_step(stmt->get()) == SQLITE_ROW) plan += std::string(column_text(stmt->get(), 3).value_or("")) + "\n";
    EXPECT_NE(plan.find("USING COVERING INDEX sqlite_autoindex_cursorDiskKV_1 (key=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

}  // namespace
}  // namespace kestrum::probes
