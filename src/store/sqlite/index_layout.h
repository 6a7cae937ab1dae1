// How a store keeps its views' index rows: the row-level Backend calls on index rows, which the
// SQLite backend hands to the layout that its file's format chose when it was made or opened.
// Format 1 keeps one table row per index row (row_entries.h), format 2 groups of consecutive
// index rows (grouped_entries.h). Part of the SQLite backend: one layout per connection, used by
// one thread at a time, borrowing the connection and its statement cache, which outlive it.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/sqlite/sqlite_backend.h"
#include "store/sqlite/sqlite_statements.h"

namespace store {

class IndexLayout {
 public:
  virtual ~IndexLayout() = default;

  // The table the layout keeps its rows in, for a new store's schema.
  virtual const char* Schema() const = 0;
  // The page cache of a reader's connection in KiB: little more than the path to the leaf that a
  // walk in key order reads, which depends on how deep the layout's b-tree is.
  virtual int ReaderCacheKib() const = 0;

  // The Backend calls of the same names (backend.h), with their contracts.
  virtual Error Get(uint32_t view, std::string_view key, EntryRow* row, bool* found) = 0;
  virtual Error Insert(uint32_t view, const EntryRow& row) = 0;
  virtual Error InsertRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) = 0;
  virtual Error SetRefs(uint32_t view, std::string_view key, uint32_t refs) = 0;
  virtual Error Delete(uint32_t view, std::string_view key) = 0;
  virtual Error DeleteView(uint32_t view) = 0;
  // Backend::ApplyEntryChanges: by default row by row through Delete, Insert and SetRefs.
  virtual Error ApplyChanges(uint32_t view, const EntryChanges& changes);
  virtual Error OpenCursor(uint32_t view, const std::string* after,
                           std::unique_ptr<EntryCursor>* cursor) = 0;

  // A layout may hold a write transaction's row writes back, seen by its own calls, and store
  // them together: Flush stores them, before the transaction commits; Discard drops them, when it
  // rolls back.
  virtual Error Flush() { return Error(); }
  virtual void Discard() {}
};

// The layout of `layout` over connection `db` and its statement cache; failures name `*path`, and
// `fail` turns an SQLite result code into the connection's error.
std::unique_ptr<IndexLayout> MakeIndexLayout(SqliteLayout layout, sqlite3* db,
                                             StatementCache* statements, const std::string* path,
                                             std::function<Error(int)> fail);

}  // namespace store
