/*
 * Stores, finds and removes index rows with long keys through SQL on their own table, which may
 * not exist yet. Reads, updates and deletes first ask whether the table is there and treat a
 * missing one as holding no rows; inserts create it and raise the format mark on demand. Since
 * both happen inside a transaction that may be undone, flags remember what the current write and
 * the current run of rows did, and the end of each settles or reverts them. Rows met during
 * another COPY are queued in memory and copied in later.
 */
#include "store/postgres/long_entries.h"

#include <libpq-fe.h>

#include <cstring>

#include "store/backend/stored_entry.h"
#include "store/postgres/copy_reader.h"
#include "store/postgres/copy_writer.h"
#include "store/postgres/postgres_backend.h"
#include "store/postgres/postgres_errors.h"

namespace store {
namespace {

// Spelled as a string so that it can be pasted into the SQL. The bound is exclusive on both sides:
// a key of 2,000 bytes stays in the partition and the CHECK refuses it here, while one of 2,001
// belongs here.
#define LONG_KEY_BYTES "2000"
static_assert(kLongKeyBytes == 2000, "LONG_KEY_BYTES spells kLongKeyBytes in the statements");

// The check keeps a key out of both tables at once; the unique index keeps a key once in a view
// while a B-tree row holds only its hash.
const char kTable[] =
    "CREATE TABLE viewlist.long_entries(view_id bigint NOT NULL, key bytea NOT NULL,"
    " entry bytea NOT NULL, refs bigint NOT NULL,"
    " CHECK(pg_catalog.length(key) > " LONG_KEY_BYTES
    "));"
    "CREATE UNIQUE INDEX long_entries_key ON viewlist.long_entries"
    "(view_id, pg_catalog.sha256(key));";

// The hash finds the row by the index; the key itself decides.
#define WHERE_KEY                                                                         \
  " WHERE view_id = $1::bigint AND pg_catalog.sha256(key) = pg_catalog.sha256($2::bytea)" \
  " AND key = $2::bytea"

}  // namespace

const char* LongEntries::TableStatements() { return kTable; }

Error LongEntries::Exists(bool* exists) {
  *exists = exists_;
  // Only a positive answer is remembered. A negative one is asked for again, since another
  // connection may make the table meanwhile.
  if (exists_) return Error();
  Result r;
  if (Error e = session_->RunText("SELECT pg_catalog.count(*) FROM pg_catalog.pg_class c"
                                  " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                                  " WHERE n.nspname = 'viewlist' AND c.relname = 'long_entries'",
                                  Params(), &r)) {
    return e;
  }
  exists_ = *exists = IntValue(r.get(), 0, 0) > 0;
  return Error();
}

// The inner LIMIT 1 stops at the first row found, so the count is 0 or 1 however many rows the
// view has. Only an absence seen in a read-only transaction is remembered; within a write, the
// next insert could make it wrong.
Error LongEntries::ViewHasRows(uint32_t view, bool in_read_only, bool* has) {
  *has = false;
  bool exists = false;
  if (Error e = Exists(&exists)) return e;
  if (!exists || (in_read_only && views_without_.count(view) > 0)) return Error();
  Result r;
  if (Error e =
          session_->RunText("SELECT pg_catalog.count(*) FROM (SELECT 1 FROM viewlist.long_entries"
                            " WHERE view_id = $1::bigint LIMIT 1) AS one",
                            Params().Int(view), &r)) {
    return e;
  }
  *has = IntValue(r.get(), 0, 0) > 0;
  if (!*has && in_read_only) views_without_.insert(view);
  return Error();
}

// Table creation is transactional in PostgreSQL, so a write that is not kept takes the table with
// it and exists_ must be taken back. The mark counts as settled only once the write is kept.
void LongEntries::EndWrite(bool kept) {
  if (!kept && made_here_) exists_ = false;
  if (kept && marked_here_) marked_ = true;
  made_here_ = marked_here_ = false;
  DropHeld();
}

// Undoes only what this run did. If an earlier run of the same write made the table, made_in_run_
// is false here, so undoing this run leaves exists_ and made_here_ set.
void LongEntries::EndRun(bool undone) {
  if (undone && made_in_run_) exists_ = made_here_ = false;
  if (undone && marked_in_run_) marked_here_ = false;
  made_in_run_ = marked_in_run_ = false;
  DropHeld();
}

Error LongEntries::Ensure() {
  bool exists = false;
  if (Error e = Exists(&exists)) return e;
  if (!exists) {
    if (Error e = session_->Exec(kTable)) return e;
    // Set before the grants are copied: if those fail, EndWrite or EndRun still knows that the
    // table was made here and forgets it.
    exists_ = made_here_ = made_in_run_ = true;
    if (Error e = CopyGrants()) return e;
  }
  // Needed for a table that was there already too: a new store has the table without the mark
  // until its first long key.
  return Mark();
}

// The query's rows are themselves GRANT statements, run one after another. Grantee 0 stands for
// PUBLIC and has no role, hence the LEFT JOIN. The current user is left out because it owns the
// new table; the second half covers an owner of viewlist.entries who is someone else.
Error LongEntries::CopyGrants() {
  // The server quotes the roles' names; nothing of ours goes into the statements it makes.
  Result grants;
  if (Error e = session_->Exec(
          "SELECT pg_catalog.format('GRANT %s ON viewlist.long_entries TO %s%s',"
          " a.privilege_type, CASE WHEN a.grantee = 0 THEN 'PUBLIC'"
          " ELSE pg_catalog.quote_ident(r.rolname) END,"
          " CASE WHEN a.is_grantable THEN ' WITH GRANT OPTION' ELSE '' END)"
          " FROM pg_catalog.pg_class c CROSS JOIN LATERAL pg_catalog.aclexplode(c.relacl) a"
          " LEFT JOIN pg_catalog.pg_roles r ON r.oid = a.grantee"
          " WHERE c.oid = 'viewlist.entries'::pg_catalog.regclass"
          " AND a.grantee <> c.relowner AND a.grantee <> (SELECT oid FROM pg_catalog.pg_roles"
          " WHERE rolname = CURRENT_USER)"
          " UNION ALL SELECT pg_catalog.format('GRANT ALL ON viewlist.long_entries TO %s',"
          " pg_catalog.quote_ident(r.rolname)) FROM pg_catalog.pg_class c"
          " JOIN pg_catalog.pg_roles r ON r.oid = c.relowner"
          " WHERE c.oid = 'viewlist.entries'::pg_catalog.regclass AND r.rolname <> CURRENT_USER",
          &grants)) {
    return e;
  }
  for (int i = 0; i < PQntuples(grants.get()); ++i) {
    if (Error e = session_->Exec(PQgetvalue(grants.get(), i, 0))) return e;
  }
  return Error();
}

Error LongEntries::Mark() {
  // At most one UPDATE for a write, unless a run that raised the mark is undone; EndRun then
  // clears marked_here_ and the next long key raises it again.
  if (marked_ || marked_here_) return Error();
  const std::string version = std::to_string(kPostgresLongKeysFormat);
  if (Error e =
          session_->RunText("UPDATE viewlist.meta SET value = $1::bytea WHERE name = 'format'",
                            Params().Bytes(version))) {
    return e;
  }
  marked_here_ = marked_in_run_ = true;
  return Error();
}

Error LongEntries::Get(uint32_t view, std::string_view key, EntryRow* row, bool* found) {
  *found = false;
  bool exists = false;
  if (Error e = Exists(&exists)) return e;
  if (!exists) return Error();
  // The result is kept in a member so that it outlives this call; the next Get frees it, so a row
  // handed out should be used before then.
  get_result_.reset();
  if (Error e = session_->RunText("SELECT entry, refs FROM viewlist.long_entries" WHERE_KEY,
                                  Params().Int(view).Bytes(key), &get_result_)) {
    return e;
  }
  *found = PQntuples(get_result_.get()) > 0;
  if (!*found) return Error();
  *row = EntryRow();
  if (!UnpackStoredEntry(Value(get_result_.get(), 0, 0), row)) {
    return IndexRowTooShort(session_->shown());
  }
  // The query does not select the key, since the caller has the same bytes already.
  row->key = key;
  row->refs = static_cast<uint32_t>(IntValue(get_result_.get(), 0, 1));
  return Error();
}

Error LongEntries::Fits(const EntryRow& row) const {
  if (row.key.size() <= kMaxListedKeyBytes) return Error();
  return Error(kBadArgument,
               session_->shown() + " (an index row whose key has " +
                   std::to_string(row.key.size()) + " bytes, more than the " +
                   std::to_string(kMaxListedKeyBytes) +
                   " a server store lists: a text that long cannot be a sorted or categorized"
                   " column there)");
}

Error LongEntries::Insert(uint32_t view, const EntryRow& row) {
  if (Error e = Fits(row)) return e;
  if (Error e = Ensure()) return e;
  PackStoredEntry(row, &packed_);
  Result r;
  if (Error e = session_->RunText(
          "INSERT INTO viewlist.long_entries(view_id, key, entry, refs)"
          " VALUES($1::bigint, $2::bytea, $3::bytea, $4::bigint) ON CONFLICT DO NOTHING",
          Params().Int(view).Bytes(row.key).Bytes(packed_).Int(row.refs), &r)) {
    return e;
  }
  // ON CONFLICT DO NOTHING turns a duplicate into 0 rows inserted rather than a server error,
  // which would abort the whole transaction. The count then reports the duplicate.
  if (std::strcmp(PQcmdTuples(r.get()), "1") != 0) return EntryTwice(session_->shown());
  return Error();
}

// A missing table or key is no error: there is simply nothing to update.
Error LongEntries::SetRefs(uint32_t view, std::string_view key, uint32_t refs) {
  bool exists = false;
  if (Error e = Exists(&exists)) return e;
  if (!exists) return Error();
  return session_->RunText("UPDATE viewlist.long_entries SET refs = $3::bigint" WHERE_KEY,
                           Params().Int(view).Bytes(key).Int(refs));
}

Error LongEntries::Delete(uint32_t view, std::string_view key) {
  bool exists = false;
  if (Error e = Exists(&exists)) return e;
  if (!exists) return Error();
  return session_->RunText("DELETE FROM viewlist.long_entries" WHERE_KEY,
                           Params().Int(view).Bytes(key));
}

Error LongEntries::DeleteView(uint32_t view) {
  bool exists = false;
  if (Error e = Exists(&exists)) return e;
  if (!exists) return Error();
  return session_->RunText("DELETE FROM viewlist.long_entries WHERE view_id = $1::bigint",
                           Params().Int(view));
}

// Copies the key and summary, because the caller refills its row for the next one. The size check
// comes first, so a refused row is never queued. The struct's size is counted as well, so that
// many rows with small contents still reach the limit Full tests.
Error LongEntries::Hold(uint32_t view, const EntryRow& row) {
  if (Error e = Fits(row)) return e;
  held_.push_back(
      Held{view, std::string(row.key), std::string(row.summary), row.id, row.checksum, row.refs});
  held_bytes_ += row.key.size() + row.summary.size() + sizeof(Held);
  return Error();
}

// Call only when no COPY is open on the session. The rows are taken out of the queue first, so a
// failure cannot leave them to be copied twice.
Error LongEntries::Flush() {
  if (held_.empty()) return Error();
  std::vector<Held> rows = std::move(held_);
  DropHeld();
  // Must precede Begin: once the COPY has started, the connection takes no other statement until
  // it ends.
  if (Error e = Ensure()) return e;
  CopyWriter copy(session_);
  if (Error e = copy.Begin("COPY viewlist.long_entries(view_id, key, entry, refs) FROM STDIN"
                           " (FORMAT binary)")) {
    return e;
  }
  for (const Held& held : rows) {
    // The row is rebuilt from the held copy, which stays alive in rows until the COPY has ended.
    EntryRow row;
    row.key = held.key;
    row.summary = held.summary;
    row.id = held.id;
    row.checksum = held.checksum;
    row.refs = held.refs;
    if (Error e = copy.Add(held.view, row)) {
      copy.Abandon();
      return e;
    }
  }
  return copy.End();
}

// Clearing also matters after Flush has moved the vector away, since a moved-from vector's
// contents are unspecified.
void LongEntries::DropHeld() {
  held_.clear();
  held_bytes_ = 0;
}

}  // namespace store
