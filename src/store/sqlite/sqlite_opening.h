// How each connection of an SQLite store opens its file: the writer's, a reader's, and the lock
// under which a read group begins, so that no connection makes a file beside the database that
// would belong to the wrong user and a listing never stops the owner writing (sqlite_files.h says
// why). Part of the SQLite backend: connections in and out, nothing about the tables.
#pragma once

#include <sqlite3.h>

#include <string>

#include "store/error.h"
#include "store/sqlite/sqlite_files.h"

namespace store {

// How long a reader's connection waits while another holds for a moment a lock it needs (the WAL
// index, the guard); a writer waits for another writer as long as its Options say.
constexpr int kReaderWaitMs = 5000;

// How a reader's connections open the file; every connection of one reader opens it alike.
enum class ReadAccess {
  kPlain,          // as SQLite opens it: through the -wal and -shm files, making them if missing
  kReadOnlyIndex,  // through the -wal and -shm files as they are, writing neither
  kImmutable,      // the file itself, without locks or the files beside it, under the guard
  kPrivateIndex,   // the file and its -wal, through an index of the WAL in its own memory, under
                   // the guard: for a -wal that holds changes without the -shm beside it
};

// Opens `file` (a path or URI) with `flags`; failures name `path`. Every connection it opens is
// closed by CloseConnection, which counts it out (CloseFileDescriptor in sqlite_files.h).
Error OpenConnection(const std::string& file, const std::string& path, int flags, sqlite3** db);
void CloseConnection(sqlite3* db);
// Opens a read-only connection onto `file` as `access` says; failures name `path`.
Error OpenReadOnly(const std::string& file, const std::string& path, ReadAccess access,
                   sqlite3** db);

// Opens the writer's connection onto `path` (a published store). It keeps the WAL and the WAL
// index once made, so that they keep the owner and mode SQLite gave them. *guard holds the guard
// exclusive when no reader held it, and must be kept until the connection has made the files
// beside the database (its first write: the journal mode), after which readers use them; when a
// reader held it (*readers), the connection leaves the file itself as that reader sees it: no
// checkpoint until it closes. kReadOnly, saying why, when this process may only read the store.
Error OpenWriterConnection(const std::string& path, sqlite3** db, GuardLock* guard, bool* readers);

// How a reader opens `path`, one that is no writer's own: plainly where it may make the files
// beside the database (sqlite_files.h), else through them as they are, else under the guard.
// For kImmutable and kPrivateIndex *guard holds the guard shared, to be kept until the reader's
// last connection closes.
Error ChooseReadAccess(const std::string& path, ReadAccess* access, GuardLock* guard);

// Whether a reader opened so may keep writers off for a moment (WriterPause): one that reads the
// file as immutable or the WAL index without writing it is another user's listing, which must not
// take locks that a writer would wait for.
bool MayPauseWriters(ReadAccess access);

// Holds the write lock of a published store's `file` without waiting and without writing, so
// that no writer commits while it is held: a read group's connections begin their reads under it.
class WriterPause {
 public:
  WriterPause() = default;
  ~WriterPause();
  WriterPause(const WriterPause&) = delete;
  WriterPause& operator=(const WriterPause&) = delete;

  // False when the lock is not free at once (a writer is at work) or the file cannot be opened
  // for writing by this process (a read-only file, folder or medium).
  bool Take(const std::string& file, const std::string& path);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace store
