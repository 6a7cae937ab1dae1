// The SQLite Backend: one file in WAL mode, marked as ours by its application id and carrying
// its format version as the user version. Recognises a file from its raw header before SQLite
// sees it, so that a file of any other kind is refused untouched. A new store is built under a
// private name beside its path (".NAME.new-NNN") and put at the path only by Publish, in one step
// that never replaces a file; the -wal, -shm and -journal files beside either name are its own.
#pragma once

#include <memory>
#include <string>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/options.h"

namespace store {

constexpr uint32_t kSqliteApplicationId = 0x564C4442;  // "VLDB"
// The newest format this version reads and writes. Format 1 keeps one table row per index row;
// format 2 keeps a view's index rows in groups (grouped_entries.h), which take far less room.
// A store of either format stays in it: it is read and written as it was made. Format 3 is
// format 2 holding a view whose selection compares values (numbers, time/dates, order), which
// versions before it cannot read: a store takes it with the first such view, and keeps it.
// Format 4 is format 3 whose documents refer to a table of the texts they share (item names,
// short values: engine/text_table.h) and keep short decimal numbers in fewer bytes, which
// versions before it cannot read; docdb makes new files in it, and a file of an earlier format
// keeps its own.
constexpr uint32_t kSqliteFormatVersion = 4;
constexpr uint32_t kSqliteComparingFormat = 3;
constexpr uint32_t kSqliteSharedTextsFormat = 4;

enum class SqliteLayout {
  kRows = 1,    // format 1
  kGroups = 2,  // format 2
};

// The format new stores get: kSqliteFormatVersion, unless the environment's
// VIEWLIST_SQLITE_FORMAT is "1" or "2", which makes stores in that format, for versions that
// read no later one.
uint32_t DefaultSqliteFormat();

// Opens an existing store; never creates a file. `writable` false opens it read-only. A writer
// waits for another as long as options.writer_wait says.
Error OpenSqliteBackend(const std::string& path, bool writable, const Options& options,
                        std::unique_ptr<Backend>* out);
// Makes a new, empty store for `path` under its private name, in DefaultSqliteFormat();
// kDatabaseExists when `path` exists. With a layout: format 1 for kRows, the newest for kGroups.
Error CreateSqliteBackend(const std::string& path, const Options& options,
                          std::unique_ptr<Backend>* out);
Error CreateSqliteBackend(const std::string& path, SqliteLayout layout, const Options& options,
                          std::unique_ptr<Backend>* out);

}  // namespace store
