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

// A file that nothing can change while it is read: on a read-only file system, or writable by
// nobody.
bool Unchangeable(const std::string& path);
// The URI that opens `path` as immutable: read without locks and without the WAL index beside it.
std::string ImmutableUri(const std::string& path);

// Makes an empty file under a fresh private name beside `path` (".NAME.new-NNN", within the
// longest file name a folder takes) and sets *private_path. kDatabaseExists when `path` exists;
// failures name `path`, not the private name.
Error ClaimPrivateName(const std::string& path, std::string* private_path);
// Moves the closed store at `private_path` to `path` in one step that never replaces a file:
// kDatabaseExists when a file appeared at `path` meanwhile.
Error PutInPlace(const std::string& private_path, const std::string& path);
// Removes the file and the -wal, -shm and -journal files beside it, whichever exist.
void RemoveWithSideFiles(const std::string& path);
// Whether SQLite left anything in the write-ahead log beside `path`.
bool HasPendingLog(const std::string& path);

}  // namespace store
