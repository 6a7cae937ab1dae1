/*
 * Turns a SQLite result code into a store Error by its primary code. A reason is added to the path
 * only where the code alone does not settle the cause: the system's for an I/O error, SQLite's own
 * for a code with no case here.
 */
#include "store/sqlite/sqlite_status.h"

#include <cerrno>
#include <cstring>

namespace store {

Error FromSqlite(int rc, const std::string& path, sqlite3* db, int os_error) {
  std::string detail = path;
  // The low byte is the primary code, so the extended SQLITE_IOERR_WRITE (778 = 3 * 256 + 10)
  // lands in the SQLITE_IOERR case.
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Error(kDamaged, detail);
    case SQLITE_FULL:
      return Error(kDiskFull, detail);
    case SQLITE_READONLY:
      return Error(kReadOnly, detail);
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Error(kCannotOpen, detail);
    case SQLITE_NOMEM:
      return Error(kOutOfMemory);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Error(kBusy, detail);
    case SQLITE_IOERR: {
      // The storage's own reason tells a full disk or a file size limit from a failing device.
      if (db != nullptr && sqlite3_system_errno(db) != 0) os_error = sqlite3_system_errno(db);
      if (os_error == ENOSPC || os_error == EDQUOT) return Error(kDiskFull, detail);
      if (os_error == EFBIG) return Error(kDiskFull, detail + " (the file size limit was reached)");
      if (os_error == EROFS) return Error(kReadOnly, detail);
      if (os_error != 0) detail += std::string(" (") + std::strerror(os_error) + ")";
      return Error(kIoError, detail);
    }
    default:
      detail += " (";
      // sqlite3_errmsg tells of the connection's latest call, so convert before using `db` again.
      detail += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      detail += ")";
      return Error(kInternal, detail);
  }
}

}  // namespace store
