#include "store/sqlite/sqlite_opening.h"

#include "store/sqlite/sqlite_status.h"

namespace store {
namespace {

constexpr char kImmutable[] = "immutable=1";
constexpr char kReadOnlyIndex[] = "readonly_shm=1";
// With no locks, and with the exclusive locking mode set before the first read, SQLite keeps the
// WAL index in the connection's own memory, built from the -wal, instead of in the -shm file; the
// guard stands in for the locks: no writer checkpoints while a reader holds it.
constexpr char kNoLocks[] = "vfs=unix-none";

}  // namespace

Error OpenConnection(const std::string& file, const std::string& path, int flags, sqlite3** db) {
  *db = nullptr;
  NoteConnectionOpened();
  int rc = sqlite3_open_v2(file.c_str(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = FromSqlite(rc, path, *db);
    CloseConnection(*db);
    *db = nullptr;
    return e;
  }
  return Error();
}

void CloseConnection(sqlite3* db) {
  sqlite3_close_v2(db);
  NoteConnectionClosed();
}

Error OpenReadOnly(const std::string& file, const std::string& path, ReadAccess access,
                   sqlite3** db) {
  const int uri = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  switch (access) {
    case ReadAccess::kImmutable:
      return OpenConnection(FileUri(file, kImmutable), path, uri, db);
    case ReadAccess::kReadOnlyIndex:
      return OpenConnection(FileUri(file, kReadOnlyIndex), path, uri, db);
    case ReadAccess::kPrivateIndex: {
      if (Error e = OpenConnection(FileUri(file, kNoLocks), path, uri, db)) return e;
      // Nothing of the WAL is ever moved into the file, nor the -wal removed, by this connection.
      sqlite3_db_config(*db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      const int rc = sqlite3_exec(*db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        Error e = FromSqlite(rc, path, *db);
        CloseConnection(*db);
        *db = nullptr;
        return e;
      }
      return Error();
    }
    case ReadAccess::kPlain:
      break;
  }
  return OpenConnection(file, path, SQLITE_OPEN_READONLY, db);
}

Error OpenWriterConnection(const std::string& path, sqlite3** db, GuardLock* guard, bool* readers) {
  MatchSideFilesToDatabase(path);
  if (Error e = guard->TryLockExclusive(path, readers)) return e;
  if (Error e = OpenConnection(path, path, SQLITE_OPEN_READWRITE, db)) return e;
  // SQLite opens a file it may not write for reading instead.
  if (sqlite3_db_readonly(*db, "main") != 0) {
    CloseConnection(*db);
    *db = nullptr;
    return Error(kReadOnly, path + WhyNotWritable(path));
  }
  int keep = 1;
  sqlite3_file_control(*db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  if (*readers) {
    sqlite3_db_config(*db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_wal_autocheckpoint(*db, 0);
  }
  return Error();
}

Error ChooseReadAccess(const std::string& path, ReadAccess* access, GuardLock* guard) {
  *guard = GuardLock();
  if (MayMakeSideFiles(path)) {
    *access = ReadAccess::kPlain;
    return Error();
  }
  if (!HasSideFiles(path)) {
    if (Error e = guard->LockShared(path, kReaderWaitMs)) return e;
    // A writer may have made the files meanwhile; then they are the ones to read through.
    if (!HasSideFiles(path)) {
      *access = HasNoLog(path) ? ReadAccess::kImmutable : ReadAccess::kPrivateIndex;
      return Error();
    }
    *guard = GuardLock();
  }
  *access = ReadAccess::kReadOnlyIndex;
  return Error();
}

bool MayPauseWriters(ReadAccess access) { return access == ReadAccess::kPlain; }

// Debian's SQLite has no snapshot API, so a read group begins its reads while no writer can
// commit: this connection takes the write lock (BEGIN IMMEDIATE) and gives it back having written
// nothing.
bool WriterPause::Take(const std::string& file, const std::string& path) {
  if (db_ != nullptr) return true;
  if (OpenConnection(file, path, SQLITE_OPEN_READWRITE, &db_)) return false;
  // It never commits, and leaves the WAL and the file itself as a writer left them.
  int keep = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(db_, 0);
  if (sqlite3_db_readonly(db_, "main") != 0 ||
      sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    CloseConnection(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

WriterPause::~WriterPause() {
  if (db_ == nullptr) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  CloseConnection(db_);
}

}  // namespace store
