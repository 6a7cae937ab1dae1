// How SQLite's result codes become the store's failures: the file's own failures (damage, a full
// disk, no rights, a writer in the way) by their codes, anything else as an internal failure with
// SQLite's reason. Part of the SQLite backend.
#pragma once

#include <sqlite3.h>

#include <string>

#include "store/error.h"

namespace store {

// The failure of result code `rc` on the database at `path` (named in the detail). `db`, when
// given, supplies SQLite's message and system error; `os_error` is errno as it stood right after
// the failing call, for when SQLite kept none.
Error FromSqlite(int rc, const std::string& path, sqlite3* db = nullptr, int os_error = 0);

}  // namespace store
