// A VS Code-style `state.vscdb` as the editors keep it, for the editor-probe tests: the two
// key/value tables (ItemTable and cursorDiskKV), written through a normal connection.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace kestrum::probes {

// A `state.vscdb` with the editor's two key/value tables, written through a normal connection.
class StateDbFile {
 public:
  explicit StateDbFile(const std::filesystem::path& path, bool wal = false, bool indexed = true) {
    std::filesystem::create_directories(path.parent_path());
    EXPECT_EQ(sqlite3_open(core::path_to_utf8_lossy(path).c_str(), &db_), SQLITE_OK);
    if (wal) exec("PRAGMA journal_mode=WAL");
    const char* key = indexed ? "key TEXT UNIQUE ON CONFLICT REPLACE" : "key TEXT";
    exec(std::string("CREATE TABLE IF NOT EXISTS ItemTable (") + key + ", value BLOB)");
    exec(std::string("CREATE TABLE IF NOT EXISTS cursorDiskKV (") + key + ", value BLOB)");
  }
  ~StateDbFile() { close(); }
  StateDbFile(const StateDbFile&) = delete;
  StateDbFile& operator=(const StateDbFile&) = delete;

  void close() {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }
  sqlite3* raw() { return db_; }

  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    sqlite3_free(err);
  }
  void put(const char* table, const std::string& key, const std::string& value) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = std::string("INSERT INTO ") + table + " (key, value) VALUES (?1, ?2)";
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  void item(const std::string& key, const nlohmann::json& value) { put("ItemTable", key, value.dump()); }
  void kv(const std::string& key, const std::string& value) { put("cursorDiskKV", key, value); }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace kestrum::probes
