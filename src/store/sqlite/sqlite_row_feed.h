// An eponymous virtual table, engine_row_feed, that yields the rows of a C++ generator: a whole
// run of index rows goes in through one INSERT ... SELECT, which SQLite writes far faster than
// one statement per row. Part of the SQLite backend; nothing else sees it.
#pragma once

#include <sqlite3.h>

#include <functional>

#include "store/backend/backend.h"

namespace store {

class SqliteRowFeed {
 public:
  // Fills *row and returns true, or returns false at the end. The row's views stay valid only
  // until the next call.
  using Next = std::function<bool(EntryRow* row)>;

  // Makes the table known to `db`; the feed must outlive the connection.
  int Register(sqlite3* db);
  // The generator that statements reading the table draw from; null when none is running.
  void Set(const Next* next) { next_ = next; }
  const Next* next() const { return next_; }

 private:
  const Next* next_ = nullptr;
};

}  // namespace store
