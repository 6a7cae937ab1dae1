#include "store/sqlite/sqlite_entry_cursor.h"

#include <cerrno>
#include <new>
#include <string_view>

#include "store/backend/stored_entry.h"
#include "store/sqlite/sqlite_statements.h"
#include "store/sqlite/sqlite_status.h"

namespace store {
namespace {

// engine_take_row(key, entry): offers the row to the sink of the cursor being fed and is true
// only for a row that must come out of the statement: one the sink refused, one too short to
// unpack, or any row when no sink is set. A row taken inside the statement costs SQLite no step
// and no column calls.
void TakeRow(sqlite3_context* context, int, sqlite3_value** args) {
  auto* state = static_cast<TakeState*>(sqlite3_user_data(context));
  int surface = 1;
  if (state->sink != nullptr && !state->failure) {
    EntryRow row;
    row.key = ValueBlob(args[0]);
    if (UnpackStoredEntry(ValueBlob(args[1]), &row)) {
      // No exception may unwind through SQLite.
      try {
        surface = state->sink->Take(row) ? 0 : 1;
      } catch (const std::bad_alloc&) {
        state->failure = Error(kOutOfMemory);
      } catch (...) {
        state->failure = Error(kInternal, "a failure while taking an index row");
      }
    }
  }
  sqlite3_result_int(context, surface);
}

}  // namespace

int RegisterTakeRow(sqlite3* db, TakeState* state) {
  return sqlite3_create_function_v2(db, "engine_take_row", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                    state, TakeRow, nullptr, nullptr, nullptr);
}

Error SqliteEntryCursor::Feed(EntrySink* sink, bool* exhausted) {
  *exhausted = false;
  if (done_) {
    *exhausted = true;
    return Error();
  }
  EntryRow row;
  if (kept_) {
    if (Error e = Current(&row)) return e;
    if (!sink->Take(row)) return Error();
    kept_ = false;
  }
  take_->sink = sink;
  const int rc = sqlite3_step(stmt_);
  TakeState taken = std::move(*take_);
  *take_ = TakeState();
  if (taken.failure) {
    done_ = true;
    return taken.failure;
  }
  if (rc == SQLITE_ROW) {  // refused by the sink, or damaged
    if (Error e = Current(&row)) return e;
    kept_ = true;
    return Error();
  }
  done_ = true;
  *exhausted = rc == SQLITE_DONE;
  if (rc == SQLITE_DONE) return Error();
  const int os_error = errno;
  return FromSqlite(rc, path_, db_, os_error);
}

Error SqliteEntryCursor::Current(EntryRow* row) {
  row->key = ColumnBlob(stmt_, 0);
  if (!UnpackStoredEntry(ColumnBlob(stmt_, 1), row)) {
    done_ = true;
    return Error(kDamaged, path_ + " (an index row too short)");
  }
  row->refs = 0;
  return Error();
}

}  // namespace store
