// The SQLite backend's schema and every statement it prepares, and the cache that prepares each
// once per connection and hands it out reset. Part of the SQLite backend; a cache belongs to one
// connection and is used by one thread at a time.
#pragma once

#include <sqlite3.h>

#include <array>
#include <string>
#include <string_view>

#include "store/error.h"

namespace store {

// The tables both layouts share, then each layout's table of index rows: one row per index row
// (format version 1), or one per group of consecutive index rows (version 2, entry_group.h),
// keyed by its first key.
inline constexpr const char* kSchema =
    "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE documents(id INTEGER PRIMARY KEY, body BLOB NOT NULL);"
    "CREATE TABLE views(id INTEGER PRIMARY KEY, record BLOB NOT NULL,"
    " entry_count INTEGER NOT NULL DEFAULT 0);";
inline constexpr const char* kRowsSchema =
    "CREATE TABLE entries(view_id INTEGER NOT NULL, key BLOB NOT NULL, entry BLOB NOT NULL,"
    " refs INTEGER NOT NULL, PRIMARY KEY(view_id, key)) WITHOUT ROWID;";
inline constexpr const char* kGroupsSchema =
    "CREATE TABLE entry_groups(view_id INTEGER NOT NULL, first_key BLOB NOT NULL,"
    " rows BLOB NOT NULL, PRIMARY KEY(view_id, first_key)) WITHOUT ROWID;";

enum StatementId {
  kBegin,
  kBeginRead,
  kCommitStmt,
  kRollbackStmt,
  kGetMeta,
  kSetMeta,
  kDeleteMeta,
  kGetDocument,
  kPutDocument,
  kDeleteDocument,
  kDeleteAllDocuments,
  kMaxDocument,
  kScanDocuments,
  kListViews,
  kPutView,
  kDeleteView,
  kGetViewCount,
  kAddViewCount,
  kSetViewCount,
  kGetEntry,
  kInsertEntry,
  kSetEntryRefs,
  kDeleteEntry,
  kDeleteViewEntries,
  kCursorFromStart,
  kCursorAfter,
  kInsertFromFeed,
  kPutDocumentsFromFeed,
  kGroupAtOrBefore,
  kGroupFirst,
  kGroupAfter,
  kGroupPut,
  kGroupDelete,
  kGroupDeleteView,
  kGroupCursorFromStart,
  kGroupCursorFrom,
  kStatementCount
};

inline constexpr const char* kStatementText[kStatementCount] = {
    "BEGIN IMMEDIATE",
    "BEGIN DEFERRED",
    "COMMIT",
    "ROLLBACK",
    "SELECT value FROM meta WHERE name = ?1",
    "INSERT OR REPLACE INTO meta(name, value) VALUES(?1, ?2)",
    "DELETE FROM meta WHERE name = ?1",
    "SELECT body FROM documents WHERE id = ?1",
    "INSERT OR REPLACE INTO documents(id, body) VALUES(?1, ?2)",
    "DELETE FROM documents WHERE id = ?1",
    "DELETE FROM documents",
    "SELECT max(id) FROM documents",
    "SELECT id, body FROM documents ORDER BY id",
    "SELECT id, record FROM views ORDER BY id",
    "INSERT INTO views(id, record) VALUES(?1, ?2)"
    " ON CONFLICT(id) DO UPDATE SET record = excluded.record",
    "DELETE FROM views WHERE id = ?1",
    "SELECT entry_count FROM views WHERE id = ?1",
    "UPDATE views SET entry_count = entry_count + ?2 WHERE id = ?1",
    "UPDATE views SET entry_count = ?2 WHERE id = ?1",
    "SELECT entry, refs FROM entries WHERE view_id = ?1 AND key = ?2",
    "INSERT INTO entries(view_id, key, entry, refs) VALUES(?1, ?2, ?3, ?4)",
    "UPDATE entries SET refs = ?3 WHERE view_id = ?1 AND key = ?2",
    "DELETE FROM entries WHERE view_id = ?1 AND key = ?2",
    "DELETE FROM entries WHERE view_id = ?1",
    "SELECT key, entry FROM entries WHERE view_id = ?1 AND engine_take_row(key, entry)"
    " ORDER BY key",
    "SELECT key, entry FROM entries WHERE view_id = ?1 AND key > ?2"
    " AND engine_take_row(key, entry) ORDER BY key",
    "INSERT INTO entries(view_id, key, entry, refs) SELECT ?1, key, entry, refs FROM "
    "engine_row_feed",
    "INSERT OR REPLACE INTO documents(id, body) SELECT id, body FROM engine_document_feed",
    "SELECT first_key, rows FROM entry_groups WHERE view_id = ?1 AND first_key <= ?2"
    " ORDER BY first_key DESC LIMIT 1",
    "SELECT first_key, rows FROM entry_groups WHERE view_id = ?1 ORDER BY first_key LIMIT 1",
    "SELECT first_key, rows FROM entry_groups WHERE view_id = ?1 AND first_key > ?2"
    " ORDER BY first_key LIMIT 1",
    "INSERT OR REPLACE INTO entry_groups(view_id, first_key, rows) VALUES(?1, ?2, ?3)",
    "DELETE FROM entry_groups WHERE view_id = ?1 AND first_key = ?2",
    "DELETE FROM entry_groups WHERE view_id = ?1",
    "SELECT first_key, rows FROM entry_groups WHERE view_id = ?1 ORDER BY first_key",
    "SELECT first_key, rows FROM entry_groups WHERE view_id = ?1 AND first_key >= ?2"
    " ORDER BY first_key",
};

// Each statement prepared on first use and kept until FinalizeAll or the end of the cache, which
// must come before the connection closes. Failures name `*path`.
class StatementCache {
 public:
  StatementCache(sqlite3* db, const std::string* path) : db_(db), path_(path) {}
  ~StatementCache() { FinalizeAll(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  Error Get(StatementId id, sqlite3_stmt** stmt);
  void FinalizeAll();

 private:
  sqlite3* db_;
  const std::string* path_;
  std::array<sqlite3_stmt*, kStatementCount> statements_{};
};

// Blobs in and out of statements. A zero-length blob still binds as a blob, not as NULL; views
// of a column or value stay valid until the statement steps or resets.
inline void BindBlob(sqlite3_stmt* stmt, int index, std::string_view bytes) {
  sqlite3_bind_blob64(stmt, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_STATIC);
}
inline std::string_view ColumnBlob(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  return data == nullptr
             ? std::string_view()
             : std::string_view(static_cast<const char*>(data),
                                static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}
inline std::string_view ValueBlob(sqlite3_value* value) {
  const void* data = sqlite3_value_blob(value);
  return data == nullptr ? std::string_view()
                         : std::string_view(static_cast<const char*>(data),
                                            static_cast<size_t>(sqlite3_value_bytes(value)));
}

// A cached prepared statement, reset and cleared of its bindings when the scope ends.
class Statement {
 public:
  Statement(StatementCache* cache, StatementId id) { error_ = cache->Get(id, &stmt_); }
  ~Statement() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  const Error& error() const { return error_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  Error error_;
};

}  // namespace store
