/*
 * Calls other than OpenCursor borrow a cached statement, bind the view first and then the key
 * where there is one, and step it once. The step's code goes through Done, or DoneInserting for
 * the two inserts, to become the returned error. Get keeps its result in a buffer of this object,
 * so the next Get that finds a row overwrites it.
 */
#include "store/sqlite/row_entries.h"

#include "store/backend/stored_entry.h"

namespace store {

Error RowEntries::DoneInserting(int rc) {
  // The low byte is the primary code: SQLITE_CONSTRAINT_PRIMARYKEY, 1555, masks to 19,
  // SQLITE_CONSTRAINT.
  if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
    return Error(kDamaged, *path_ + " (a view index holds an entry twice)");
  }
  return Done(rc);
}

Error RowEntries::Get(uint32_t view, std::string_view key, EntryRow* row, bool* found) {
  Statement s(statements_, kGetEntry);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  BindBlob(s.get(), 2, key);
  const int rc = sqlite3_step(s.get());
  *found = rc == SQLITE_ROW;
  if (*found) {
    // Copied out: the statement is reset when this call returns.
    summary_.assign(ColumnBlob(s.get(), 0));
    // The key is left empty for the caller, who already has it.
    row->key = {};
    if (!UnpackStoredEntry(summary_, row)) {
      return Error(kDamaged, *path_ + " (an index row too short)");
    }
    row->refs = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
  }
  // A missing key ends in SQLITE_DONE, so it gives *found false and no error.
  return Done(rc);
}

Error RowEntries::Insert(uint32_t view, const EntryRow& row) {
  Statement s(statements_, kInsertEntry);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  BindBlob(s.get(), 2, row.key);
  PackStoredEntry(row, &packed_);
  BindBlob(s.get(), 3, packed_);
  sqlite3_bind_int64(s.get(), 4, row.refs);
  return DoneInserting(sqlite3_step(s.get()));
}

Error RowEntries::InsertRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
  if (int rc = feed_.Register(db_); rc != SQLITE_OK) return fail_(rc);
  Statement s(statements_, kInsertFromFeed);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  feed_.Set(&next);
  // One step runs the whole INSERT, pulling rows through `next` until it returns false.
  const int rc = sqlite3_step(s.get());
  feed_.Set(nullptr);
  return DoneInserting(rc);
}

Error RowEntries::SetRefs(uint32_t view, std::string_view key, uint32_t refs) {
  Statement s(statements_, kSetEntryRefs);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  BindBlob(s.get(), 2, key);
  sqlite3_bind_int64(s.get(), 3, refs);
  // An update that matches no row also ends in SQLITE_DONE, so a missing key goes unreported here.
  return Done(sqlite3_step(s.get()));
}

Error RowEntries::Delete(uint32_t view, std::string_view key) {
  Statement s(statements_, kDeleteEntry);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  BindBlob(s.get(), 2, key);
  return Done(sqlite3_step(s.get()));
}

Error RowEntries::DeleteView(uint32_t view) {
  Statement s(statements_, kDeleteViewEntries);
  if (!s) return s.error();
  sqlite3_bind_int64(s.get(), 1, view);
  return Done(sqlite3_step(s.get()));
}

Error RowEntries::OpenCursor(uint32_t view, const std::string* after,
                             std::unique_ptr<EntryCursor>* cursor) {
  if (!take_registered_) {
    if (int rc = RegisterTakeRow(db_, &take_); rc != SQLITE_OK) return fail_(rc);
    // Set only after success, so a failed registration is tried again by the next cursor.
    take_registered_ = true;
  }
  // Its own statement rather than a cached one: it stays positioned between batches.
  sqlite3_stmt* stmt = nullptr;
  // Null means from the view's start; an empty key still takes the kCursorAfter statement.
  const char* sql = kStatementText[after == nullptr ? kCursorFromStart : kCursorAfter];
  const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail_(rc);
  sqlite3_bind_int64(stmt, 1, view);
  // The cursor outlives the caller's key: SQLite keeps its own copy.
  if (after != nullptr) {
    sqlite3_bind_blob64(stmt, 2, after->empty() ? "" : after->data(), after->size(),
                        SQLITE_TRANSIENT);
  }
  *cursor = std::make_unique<SqliteEntryCursor>(db_, *path_, stmt, &take_);
  return Error();
}

}  // namespace store
