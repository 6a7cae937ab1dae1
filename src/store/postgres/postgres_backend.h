// The server Backend: one store in one PostgreSQL database, made beforehand by its owner, its
// tables in the schema "viewlist" and its format version in the row "format" of viewlist.meta.
// Reached through libpq from a connection URI; this folder is the only place that includes
// libpq-fe.h. Keys are bytea, which the server orders bytewise whatever its collation.
//
// Beyond Backend's contract: a failed write call leaves the server's transaction able only to
// roll back (the engine rolls back after any failure of a write anyway); a read transaction is
// REPEATABLE READ READ ONLY, so it works on a hot standby, and a read connection opened during
// one imports its snapshot, as the members of a read group import their first's; one writer per database is held by a transaction-level advisory lock.
//
// postgres_backend.cc holds the Backend calls and the transaction state; the rest of this folder
// is one concept a file: location_check (a location's syntax, before any connection), connect
// (opening a connection), postgres_errors (what a failure means), session (a connection, the
// statements sent on it, who holds it between calls), statements (the fixed statements and
// binary values), schema (the tables, partitions and key builds), long_entries (index rows of keys
// too long for a B-tree row), copy_encoding and copy_writer (binary COPY, which copy_sender sends
// from a thread), cursor (server-side cursors, which fetch_reader reads ahead),
// merged_entry_cursor (a view's rows from its partition and its long keys in one order),
// snapshot_name (the snapshot a read connection imports) and read_group (the connections a
// listing reads one view on beside its own).
#pragma once

#include <memory>
#include <string>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/options.h"

namespace store {

// 2: the view index is partitioned by view; what every new store gets. 3: format 2 holding a
// view whose selection compares values, which versions before it cannot read: a store takes it
// with the first such view, and keeps it. 4: a store holding index rows of keys too long for a
// B-tree row (long_entries.h), which versions before it would list without those rows; it may
// hold views that compare values too, and a store takes it with its first long key, and keeps
// it. The newest this version reads is the last.
constexpr uint32_t kPostgresBaseFormat = 2;
constexpr uint32_t kPostgresComparingFormat = 3;
constexpr uint32_t kPostgresLongKeysFormat = 4;
constexpr uint32_t kPostgresFormatVersion = kPostgresLongKeysFormat;

// Opens the store in the database that `uri` names; never creates tables or databases.
// `writable` false makes every transaction read-only. A writer waits for another as long as
// options.writer_wait says.
Error OpenPostgresBackend(const std::string& uri, bool writable, const Options& options,
                          std::unique_ptr<Backend>* out);
// Makes the store's tables, in one transaction, in an existing database that holds none of them.
Error CreatePostgresBackend(const std::string& uri, const Options& options,
                            std::unique_ptr<Backend>* out);

}  // namespace store
