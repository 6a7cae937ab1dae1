// A view index stored one table row per index row (format 1): the row-level Backend calls on
// index rows, each a statement on the row's (view, key), a run of rows as one INSERT ... SELECT
// from a feed, and the cursor that walks the rows in key order. Part of the SQLite backend: one
// per connection, used by one thread at a time, borrowing the connection and its statement
// cache.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/sqlite/index_layout.h"
#include "store/sqlite/sqlite_entry_cursor.h"
#include "store/sqlite/sqlite_feed.h"
#include "store/sqlite/sqlite_statements.h"

namespace store {

class RowEntries final : public IndexLayout {
 public:
  // `fail` turns an SQLite result code into the connection's error; failures name `*path`. The
  // feed and the cursors' take function are registered on `db` with this object, which must
  // outlive the connection.
  RowEntries(sqlite3* db, StatementCache* statements, const std::string* path,
             std::function<Error(int)> fail)
      : db_(db), statements_(statements), path_(path), fail_(std::move(fail)) {}

  const char* Schema() const override { return kRowsSchema; }
  int ReaderCacheKib() const override { return 2048; }

  Error Get(uint32_t view, std::string_view key, EntryRow* row, bool* found) override;
  Error Insert(uint32_t view, const EntryRow& row) override;
  Error InsertRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) override;
  Error SetRefs(uint32_t view, std::string_view key, uint32_t refs) override;
  Error Delete(uint32_t view, std::string_view key) override;
  Error DeleteView(uint32_t view) override;
  Error OpenCursor(uint32_t view, const std::string* after,
                   std::unique_ptr<EntryCursor>* cursor) override;

 private:
  Error Done(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE ? Error() : fail_(rc); }
  // A step that broke the key's uniqueness says so; any other result as Done does.
  Error DoneInserting(int rc);

  sqlite3* db_;
  StatementCache* statements_;
  const std::string* path_;
  std::function<Error(int)> fail_;
  std::string summary_;  // the stored entry a Get copied out, which its row points into
  std::string packed_;   // the stored form of the row being written
  SqliteFeed<IndexFeedRow> feed_;
  bool take_registered_ = false;
  TakeState take_;
};

}  // namespace store
