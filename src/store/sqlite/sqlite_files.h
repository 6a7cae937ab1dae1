// The files of an SQLite store on disk, apart from what SQLite does inside them: recognising
// one of ours from its raw header, the private name a new store is built under and the step
// that puts it at its path, and the side files SQLite keeps beside a database. Part of the
// SQLite backend; plain functions over paths.
#pragma once

#include <string>

#include "store/error.h"

namespace store {

// Decides from the raw file whether it is one of ours, without letting SQLite open it: SQLite
// may write to a file it opens (a hot journal, WAL files), and a file that is not ours must stay
// exactly as it was. kDatabaseNotFound when there is no file at `path`.
Error RecogniseFile(const std::string& path);

// The URI that opens `path` with SQLite's URI parameters `parameters` ("immutable=1": read
// without locks and without the files beside it; "readonly_shm=1": use the WAL index beside it
// without writing or making it).
std::string FileUri(const std::string& path, const std::string& parameters);

// The side files and who may make them. SQLite gives the -wal and -shm files it makes the
// database's mode and, when it runs as root, its owner; made by any other user they would belong
// to that user, and the owner could no longer write, and made beside a database that its mode
// keeps even its owner from writing, they would keep the owner from writing once the database is
// made writable again. So a writer keeps the two once they exist (its connection persists the
// WAL), and every other reader makes none: it uses the two as they are, or, when they are not both
// there, reads the file under the guard below held shared, as immutable when the WAL holds
// nothing and otherwise through an index of the WAL of its own. A writer tries the guard
// exclusively before it opens the file; finding it held, it leaves the file itself unchanged (no
// checkpoint) until it closes, so the reader's snapshot stays whole.

// Whether this process may make the -wal and -shm files beside `path`: it runs as the database's
// owner or as root, the database's mode lets its owner write it, and the folder takes new files
// from this process, or both files are there and it may write them.
bool MayMakeSideFiles(const std::string& path);
// Whether the -wal and -shm files are both beside `path`.
bool HasSideFiles(const std::string& path);
// Whether the database at `path` is all in its own file: no -wal beside it, or an empty one.
bool HasNoLog(const std::string& path);
// Gives a -wal or -shm file beside `path` that denies a write that the database's mode allows the
// database's mode again, where this process may (it owns them, or is root): the owner made the
// database writable again after a listing of an earlier version made them read-only.
void MatchSideFilesToDatabase(const std::string& path);
// Why this process cannot write the database at `path`, as the end of a message ("(it is on a
// read-only file system)", "(the -wal file beside it belongs to user 1001, ...)"), or "" when
// nothing on disk says why.
std::string WhyNotWritable(const std::string& path);
// Why this process cannot read the database at `path` through the files beside it, in the same
// form, or "".
std::string WhyNotReadable(const std::string& path);

// Descriptors this backend opens on a database file or the files beside it, outside SQLite. A
// process's POSIX locks on a file go when it closes any descriptor of that file, SQLite's among
// them: its shared lock on the database file, which tells other processes that the file is still
// open here. Without it, another process closing the file would take itself for the last one and
// cut back the WAL under this process's writes. So such a descriptor is closed only once no
// SQLite connection of this process is open; until then it is kept, unused, and closed with the
// last connection. Thread-safe.
void CloseFileDescriptor(int fd);
// Every connection of the backend is counted from its open to its close.
void NoteConnectionOpened();
void NoteConnectionClosed();

// A lock on the guard byte of one database file (an open file description lock, so no other
// open or close of the file in this process touches it), released on destruction.
class GuardLock {
 public:
  GuardLock() = default;
  ~GuardLock();
  GuardLock(GuardLock&& other) noexcept;
  GuardLock& operator=(GuardLock&& other) noexcept;
  bool held() const { return fd_ >= 0; }

  // For a reader about to read `path` as immutable: the shared lock, waiting up to `timeout_ms`
  // while a writer holds it to open the file. kBusy when it stays held.
  Error LockShared(const std::string& path, int timeout_ms);
  // For a writer: the exclusive lock when no reader holds the guard; `*readers` true when one
  // does. A file this process cannot open for writing gets no lock and no error (SQLite then
  // says why it cannot be written).
  Error TryLockExclusive(const std::string& path, bool* readers);

 private:
  void Release();
  int fd_ = -1;
};

// Makes an empty file under a fresh private name beside `path` (".NAME.new-NNN", within the
// longest file name a folder takes) and sets *private_path. kDatabaseExists when `path` exists;
// failures name `path`, not the private name.
Error ClaimPrivateName(const std::string& path, std::string* private_path);
// Moves the closed store at `private_path` to `path` in one step that never replaces a file:
// kDatabaseExists when a file appeared at `path` meanwhile. Syncs the folder, so the new name
// survives a power loss once this returns.
Error PutInPlace(const std::string& private_path, const std::string& path);
// Removes the file and the -wal, -shm and -journal files beside it, whichever exist.
void RemoveWithSideFiles(const std::string& path);
// Whether SQLite left anything in the write-ahead log beside `path`.
bool HasPendingLog(const std::string& path);

}  // namespace store
