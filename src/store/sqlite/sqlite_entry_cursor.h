// The SQLite backend's cursor over one view's index rows, and engine_take_row, the SQL function
// through which its statement hands rows to a sink while SQLite walks the index, instead of
// stepping out to the caller once a row. Part of the SQLite backend.
#pragma once

#include <sqlite3.h>

#include <string>

#include "store/backend/backend.h"
#include "store/error.h"

namespace store {

// What engine_take_row works with while a cursor is fed: one per connection.
struct TakeState {
  EntrySink* sink = nullptr;
  Error failure;  // thrown by the sink
};

// Makes engine_take_row(key, entry) on `db`, working on `state`, which outlives the connection.
int RegisterTakeRow(sqlite3* db, TakeState* state);

// Owns its statement (over key and entry in key order, each row through engine_take_row) rather
// than borrowing a cached one, so that it can stay positioned between batches while the
// connection runs other statements. Failures name `path`.
class SqliteEntryCursor final : public EntryCursor {
 public:
  SqliteEntryCursor(sqlite3* db, std::string path, sqlite3_stmt* stmt, TakeState* take)
      : db_(db), path_(std::move(path)), stmt_(stmt), take_(take) {}
  ~SqliteEntryCursor() override { sqlite3_finalize(stmt_); }

  Error Feed(EntrySink* sink, bool* exhausted) override;

 private:
  // The row the statement stands on.
  Error Current(EntryRow* row);

  sqlite3* db_;
  std::string path_;
  sqlite3_stmt* stmt_;
  TakeState* take_;
  bool kept_ = false;  // the statement stands on a row not yet handed out
  bool done_ = false;
};

}  // namespace store
