/*
 * Looks statements up by id in an array of slots, where null means not currently prepared.
 */
#include "store/sqlite/sqlite_statements.h"

#include <cerrno>

#include "store/sqlite/sqlite_status.h"

namespace store {

Error StatementCache::Get(StatementId id, sqlite3_stmt** stmt) {
  *stmt = nullptr;
  sqlite3_stmt*& slot = statements_[id];
  if (slot == nullptr) {
    int rc =
        sqlite3_prepare_v3(db_, kStatementText[id], -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
    if (rc != SQLITE_OK) {
      // Copied at once, before a later call can overwrite errno.
      const int os_error = errno;
      slot = nullptr;
      return FromSqlite(rc, *path_, db_, os_error);
    }
  }
  *stmt = slot;
  return Error();
}

void StatementCache::FinalizeAll() {
  for (sqlite3_stmt*& stmt : statements_) {
    sqlite3_finalize(stmt);
    // A null slot lets Get prepare again and makes the destructor's repeat pass a no-op.
    stmt = nullptr;
  }
}

}  // namespace store
