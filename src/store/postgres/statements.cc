/*
 * Holds the SQL text behind each StatementId in one constant table, which StatementText indexes
 * directly. Casts such as $1::bigint settle each parameter's type, which the server needs to read
 * the binary bytes that Params lays out. Tables and functions carry their schema, so the
 * connection's search_path does not decide what they resolve to.
 */
#include "store/postgres/statements.h"

namespace store {
namespace {

// Entries stand in the order of StatementId, so a new statement takes the same position in both.
// Adjacent literals join: a comma lost between two statements would merge them, shift those after
// and leave the last slot null, and still compile. The array upsert needs distinct ids, since ON
// CONFLICT DO UPDATE fails when one command meets the same row twice.
const char* const kStatementText[kStatementCount] = {
    "SELECT value FROM viewlist.meta WHERE name = $1::text",
    "INSERT INTO viewlist.meta(name, value) VALUES($1::text, $2::bytea)"
    " ON CONFLICT(name) DO UPDATE SET value = excluded.value",
    "DELETE FROM viewlist.meta WHERE name = $1::text",
    "SELECT body FROM viewlist.documents WHERE id = $1::bigint",
    "INSERT INTO viewlist.documents(id, body) VALUES($1::bigint, $2::bytea)"
    " ON CONFLICT(id) DO UPDATE SET body = excluded.body",
    "DELETE FROM viewlist.documents WHERE id = $1::bigint",
    "DELETE FROM viewlist.documents",
    "SELECT coalesce(pg_catalog.max(id), 0) FROM viewlist.documents",
    "SELECT id, record FROM viewlist.views ORDER BY id",
    "INSERT INTO viewlist.views(id, record) VALUES($1::bigint, $2::bytea)"
    " ON CONFLICT(id) DO UPDATE SET record = excluded.record",
    "DELETE FROM viewlist.views WHERE id = $1::bigint",
    "SELECT entry_count FROM viewlist.views WHERE id = $1::bigint",
    "UPDATE viewlist.views SET entry_count = entry_count + $2::bigint WHERE id = $1::bigint",
    "UPDATE viewlist.views SET entry_count = $2::bigint WHERE id = $1::bigint",
    "SELECT entry, refs FROM viewlist.entries WHERE view_id = $1::bigint AND key = $2::bytea",
    "INSERT INTO viewlist.entries(view_id, key, entry, refs)"
    " VALUES($1::bigint, $2::bytea, $3::bytea, $4::bigint) ON CONFLICT DO NOTHING",
    "UPDATE viewlist.entries SET refs = $3::bigint WHERE view_id = $1::bigint AND key = $2::bytea",
    "DELETE FROM viewlist.entries WHERE view_id = $1::bigint AND key = $2::bytea",
    "DELETE FROM viewlist.entries WHERE view_id = $1::bigint",
    "SELECT id, body FROM viewlist.documents WHERE id = ANY($1::bigint[])",
    "INSERT INTO viewlist.documents(id, body)"
    " SELECT * FROM ROWS FROM(pg_catalog.unnest($1::bigint[]), pg_catalog.unnest($2::bytea[]))"
    " ON CONFLICT(id) DO UPDATE SET body = excluded.body",
    "SELECT key, entry, refs FROM viewlist.entries"
    " WHERE view_id = $1::bigint AND key = ANY($2::bytea[])",
    "DELETE FROM viewlist.entries WHERE view_id = $1::bigint AND key = ANY($2::bytea[])",
    "UPDATE viewlist.entries SET refs = changed.refs"
    " FROM ROWS FROM(pg_catalog.unnest($2::bytea[]), pg_catalog.unnest($3::bigint[]))"
    " AS changed(key, refs)"
    " WHERE view_id = $1::bigint AND entries.key = changed.key",
};

}  // namespace

// The id is not range-checked: kStatementCount itself would read past the table.
const char* StatementText(StatementId id) { return kStatementText[id]; }

}  // namespace store
