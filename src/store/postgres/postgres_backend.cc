#include "store/postgres/postgres_backend.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "store/backend/stored_entry.h"
#include "store/location.h"
#include "store/postgres/connect.h"
#include "store/postgres/copy_writer.h"
#include "store/postgres/cursor.h"
#include "store/postgres/postgres_errors.h"
#include "store/postgres/session.h"
#include "store/postgres/snapshot_name.h"
#include "store/postgres/statements.h"

namespace store {
namespace {

// Serialises writers per database; the number is ours alone ("VLDB").
#define WRITER_LOCK "1447838786"
// What a primary key made by one sort may use: its memory, and the server's workers that sort
// parts of the table at once (each needs 32 MB of that memory to be given the work). Only ever
// raised, for that statement alone.
constexpr char kIndexBuildMemory[] = "256MB";
constexpr char kIndexBuildWorkers[] = "4";

const char* const kTables[] = {"meta", "documents", "views", "entries"};

const char* const kSchema =
    "CREATE SCHEMA viewlist;"
    "CREATE TABLE viewlist.meta(name text PRIMARY KEY, value bytea NOT NULL);"
    // The key of documents is made once the first rows are in (IndexDocuments): a new store's
    // first import then copies into a table with no index, and the key is made by one sort.
    "CREATE TABLE viewlist.documents(id bigint NOT NULL, body bytea NOT NULL);"
    "CREATE TABLE viewlist.views(id bigint PRIMARY KEY, record bytea NOT NULL,"
    " entry_count bigint NOT NULL DEFAULT 0);"
    // One partition per view (entries_N for view N), attached when the view's first rows go in:
    // a view's whole index can then be loaded into a table of its own with no index and indexed
    // once by sorting, far faster than keeping the key index row by row.
    "CREATE TABLE viewlist.entries(view_id bigint NOT NULL, key bytea NOT NULL,"
    " entry bytea NOT NULL, refs bigint NOT NULL, PRIMARY KEY(view_id, key))"
    " PARTITION BY LIST(view_id);";

// The server's lock_timeout for a wait: the server counts it in whole milliseconds, and takes 0
// for no limit at all, so a wait of none is the least it has.
std::string LockTimeout(std::chrono::milliseconds wait) {
  return std::to_string(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)) + "ms";
}

class PostgresBackend final : public Backend {
 public:
  // `writer_wait`: how long a write waits for the store's writer lock, and a compaction for its
  // tables.
  PostgresBackend(PGconn* conn, std::string uri, bool writable,
                  std::chrono::milliseconds writer_wait)
      : session_(conn, RedactLocation(uri), &tx_),
        uri_(std::move(uri)),
        writable_(writable),
        writer_wait_(writer_wait) {
    session_.SetEndHeldCopy([this] {
      if (documents_ != nullptr) FlushDocuments();
    });
  }
  // The session closes the connection, which ends whatever transaction it had open.
  ~PostgresBackend() override { documents_.reset(); }

  Session* session() { return &session_; }
  const std::string& shown() const { return session_.shown(); }

  // A new store's tables are complete once their transaction commits: nothing to put in place.
  // A new store's tables, and everything written to it before Publish, belong to the one
  // transaction that made them: others see the store only when it commits here, and a store
  // never published goes with its connection, also when the process dies.
  Error Publish() override {
    if (!unpublished_) return Error();
    if (tx_.in_write || tx_.in_read)
      return Error(kInternal, shown() + " (published with a transaction open)");
    if (Error e = IndexDocuments()) {
      unpublished_ = false;
      session_.Exec("ROLLBACK");
      return e;
    }
    unpublished_ = false;
    Result r(PQexec(session_.Quiet(), "COMMIT"));
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) return session_.Fail(r.get());
    if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
      return Error(kInternal, shown() + " (the new store was rolled back)");
    }
    return Error();
  }

  // Recognises our tables: kDatabaseNotFound when there are none of ours and no schema of that
  // name, kNotOurDatabase when the names are taken by something else, kNewerFormat.
  Error Recognise() {
    Result r;
    if (Error e = session_.Exec(
            "SELECT (SELECT pg_catalog.count(*) FROM pg_catalog.pg_namespace WHERE nspname = "
            "'viewlist'),"
            " (SELECT pg_catalog.count(*) FROM pg_catalog.pg_tables WHERE schemaname = 'viewlist'"
            " AND tablename IN ('meta', 'documents', 'views', 'entries'))",
            &r)) {
      return e;
    }
    const std::string_view schemas = Value(r.get(), 0, 0);
    const std::string_view tables = Value(r.get(), 0, 1);
    if (schemas == "0") {
      return Error(kDatabaseNotFound, shown() + " (the database holds no viewlist store)");
    }
    const std::string other = shown() + " (its schema viewlist holds other tables)";
    if (tables != std::to_string(std::size(kTables))) return Error(kNotOurDatabase, other);
    Result format;
    Params params;
    if (Error e = session_.RunText("SELECT value FROM viewlist.meta WHERE name = 'format'", params,
                                   &format)) {
      // A table of that name but another shape.
      return e.code() == kInternal ? Error(kNotOurDatabase, other) : e;
    }
    if (PQntuples(format.get()) != 1) return Error(kNotOurDatabase, other);
    const std::string_view version = Value(format.get(), 0, 0);
    if (version == std::to_string(kPostgresBaseFormat) ||
        version == std::to_string(kPostgresComparingFormat)) {
      return Error();
    }
    if (!version.empty() && version.size() < 10 &&
        std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      if (std::stoul(std::string(version)) > kPostgresFormatVersion) {
        return Error(kNewerFormat, shown());
      }
      // The layout before views had partitions of their own; only development builds made it.
      return Error(kNotOurDatabase,
                   shown() +
                       " (a viewlist store of an earlier format, which this version does not"
                       " read)");
    }
    return Error(kNotOurDatabase, other);
  }

  Error MakeTables() {
    if (Error e = BeginWrite()) return e;
    Error e = Recognise();
    if (!e) {
      e = Error(kDatabaseExists, shown() + " (it holds a viewlist store already)");
    } else if (e.code() == kDatabaseNotFound) {
      e = session_.Exec(kSchema);
      if (!e) {
        const std::string version = std::to_string(kPostgresBaseFormat);
        Params params;
        params.Bytes(version);
        e = session_.RunText("INSERT INTO viewlist.meta(name, value) VALUES('format', $1::bytea)",
                             params);
      }
      if (!e) {
        // Left open, and the writer's lock with it, until Publish.
        tx_.in_write = false;
        unpublished_ = true;
        documents_unindexed_ = true;
        return Error();
      }
      if (e.code() == kCannotOpen) {
        e = Error(kReadOnly, shown() + " (no right to make tables in that database)");
      }
    }
    Rollback();
    return e;
  }

  Error BeginWrite() override {
    if (!writable_) return Error(kReadOnly, shown() + " (opened for reading)");
    if (tx_.in_write || tx_.in_read)
      return Error(kBusy, shown() + " (a transaction is already open)");
    // A standby would refuse the read-write transaction at its start with a generic error; the
    // server reports that it is one (in_hot_standby, since PostgreSQL 14), so say it plainly
    // before anything is sent.
    const char* standby = PQparameterStatus(session_.conn(), "in_hot_standby");
    if (standby != nullptr && std::string_view(standby) == "on") {
      return Error(kReadOnly, shown() + " (the server is a read-only standby)");
    }
    if (unpublished_) {
      // Inside the transaction that makes the store, which holds the writer's lock already.
      if (Error e = session_.Exec("SAVEPOINT viewlist_write")) return e;
      tx_.in_write = true;
      tx_.failed = Error();
      DropPending();
      return Error();
    }
    if (Error e = session_.Exec(
            "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE; " EMPTY_SEARCH_PATH("true"))) {
      return e;
    }
    tx_.in_write = true;
    tx_.failed = Error();
    DropPending();
    Error e = session_.RunText("SELECT pg_catalog.set_config('lock_timeout', $1, true)",
                               Params().Bytes(LockTimeout(writer_wait_)));
    if (!e)
      e = session_.Exec("SELECT pg_catalog.pg_advisory_xact_lock(" WRITER_LOCK
                        "::pg_catalog.int8)");
    if (e) {
      Rollback();
      if (e.code() == kBusy) return Error(kBusy, shown());
      return e;
    }
    return Error();
  }
  Error Commit() override {
    if (!tx_.in_write) return Error(kInternal, "commit without a transaction");
    Error e = tx_.failed;
    if (!e) e = FlushDocuments();
    if (!e) e = SettlePending();
    if (!e && PQtransactionStatus(session_.conn()) != PQTRANS_INTRANS) {
      e = Error(kInternal, shown() + " (the transaction was aborted)");
    }
    if (!e && unpublished_) {
      e = session_.Exec("RELEASE SAVEPOINT viewlist_write");
      if (e) session_.Exec("ROLLBACK TO SAVEPOINT viewlist_write");
      EndSavepoint(!e);
      EndPartitions(!e);
      tx_.in_write = false;
      tx_.failed = Error();
      DropPending();
      return e;
    }
    if (!e) {
      Result r(PQexec(session_.Quiet(), "COMMIT"));
      // A COMMIT of an aborted transaction reports ROLLBACK instead of failing.
      if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        e = session_.Fail(r.get());
      } else if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
        e = Error(kInternal, shown() + " (the transaction was rolled back)");
      }
    }
    if (e) Undo();
    EndPartitions(!e);
    tx_.in_write = false;
    tx_.failed = Error();
    DropPending();
    return e;
  }
  void Rollback() override {
    if (!tx_.in_write) return;
    tx_.in_write = false;
    DropPending();
    Undo();
    EndPartitions(false);
    tx_.failed = Error();
  }
  // Ends the write transaction, or within a store not yet published, what it wrote.
  void Undo() {
    if (!unpublished_) {
      session_.Exec("ROLLBACK");
      return;
    }
    if (!session_.Exec("ROLLBACK TO SAVEPOINT viewlist_write"))
      session_.Exec("RELEASE SAVEPOINT viewlist_write");
    EndSavepoint(false);
  }
  // In a store not yet published: a write or read's savepoint was released (kept) or rolled
  // back, and with it a key of documents made meanwhile.
  void EndSavepoint(bool kept) {
    if (indexed_in_savepoint_ && !kept) documents_unindexed_ = true;
    indexed_in_savepoint_ = false;
  }
  bool InWrite() const override { return tx_.in_write; }

  Error BeginRead() override {
    if (tx_.in_write || tx_.in_read)
      return Error(kBusy, shown() + " (a transaction is already open)");
    if (Error e = session_.Exec(unpublished_ ? "SAVEPOINT viewlist_read"
                                             : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) {
      return e;
    }
    tx_.in_read = true;
    tx_.failed = Error();
    Error e;
    if (!snapshot_.empty()) {
      // The server made the name; it goes into the statement only as SetSnapshotStatement checks.
      const std::optional<std::string> sql = SetSnapshotStatement(snapshot_);
      e = sql ? session_.Exec(sql->c_str()) : UnexpectedSnapshot();
    }
    // The snapshot is taken at the first query rather than at BEGIN, and a snapshot to share
    // must be set before any.
    if (!e) e = session_.Exec(EMPTY_SEARCH_PATH("true") "; SELECT 1 FROM viewlist.meta LIMIT 1");
    if (e) {
      EndRead();
      return e;
    }
    return Error();
  }
  void EndRead() override {
    if (!tx_.in_read) return;
    tx_.in_read = false;
    if (!unpublished_) {
      session_.Exec("ROLLBACK");
    } else {
      if (!session_.Exec("ROLLBACK TO SAVEPOINT viewlist_read"))
        session_.Exec("RELEASE SAVEPOINT viewlist_read");
      EndSavepoint(false);
    }
    tx_.failed = Error();
  }

  // VACUUM FULL rewrites each table and its indexes, giving the space back to the file system;
  // it needs each table alone for a moment, so it waits for readers as a writer would.
  Error Compact(uint64_t* bytes_before, uint64_t* bytes_after) override {
    *bytes_before = *bytes_after = 0;
    if (!writable_) return Error(kReadOnly, shown() + " (opened for reading)");
    if (tx_.in_write || tx_.in_read || unpublished_) {
      return Error(kBusy, shown() + " (a transaction is already open)");
    }
    // The server skips, with a mere warning, every table the role may not vacuum: a role that
    // lacks the right to any of them is refused here, before anything is rewritten.
    if (Error e = MayCompact()) return e;
    if (Error e = StoreBytes(bytes_before)) return e;
    if (Error e = session_.RunText("SELECT pg_catalog.set_config('lock_timeout', $1, false)",
                                   Params().Bytes(LockTimeout(writer_wait_)))) {
      return e;
    }
    // A skip all the same (rights taken away meanwhile, or a server whose rules differ) still
    // comes as a warning that names the table, never translated: not a success either.
    std::string skipped;
    const PQnoticeReceiver quiet = PQsetNoticeReceiver(
        session_.conn(),
        [](void* first, const PGresult* notice) {
          const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
          const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
          auto* text = static_cast<std::string*>(first);
          if (severity == nullptr || std::strcmp(severity, "WARNING") != 0 || primary == nullptr ||
              !text->empty()) {
            return;
          }
          const std::string_view message = primary;
          for (const char* table : {"\"meta\"", "\"documents\"", "\"views\"", "\"entries"}) {
            if (message.find(table) != std::string_view::npos) *text = FirstLine(primary);
          }
        },
        &skipped);
    Error e = session_.Exec(
        "VACUUM (FULL) viewlist.meta, viewlist.documents, viewlist.views, viewlist.entries");
    PQsetNoticeReceiver(session_.conn(), quiet, nullptr);
    session_.Exec("RESET lock_timeout");
    if (e) return e.code() == kBusy ? Error(kBusy, shown()) : e;
    if (!skipped.empty()) {
      return Error(kReadOnly, shown() + " (not all its tables were compacted: " + skipped + ")");
    }
    return StoreBytes(bytes_after);
  }
  // Whether the role may vacuum every table VACUUM (FULL) of the store's tables takes in, the
  // partitions of entries among them: as the server decides it, their owner (or a role that has
  // the owner's rights) or the database's owner; from PostgreSQL 17 on, anyone given MAINTAIN.
  Error MayCompact() {
    const bool maintain = PQserverVersion(session_.conn()) >= 170000;
    const std::string sql =
        std::string(
            "SELECT c.oid::pg_catalog.regclass::text FROM pg_catalog.pg_class c"
            " WHERE (c.oid IN ('viewlist.meta'::pg_catalog.regclass,"
            " 'viewlist.documents'::pg_catalog.regclass,"
            " 'viewlist.views'::pg_catalog.regclass) OR c.oid IN (SELECT relid FROM"
            " pg_catalog.pg_partition_tree('viewlist.entries'::pg_catalog.regclass)))"
            " AND NOT ") +
        (maintain ? "pg_catalog.has_table_privilege(c.oid, 'MAINTAIN')"
                  : "pg_catalog.pg_has_role(c.relowner, 'USAGE')") +
        " AND NOT (SELECT pg_catalog.pg_has_role(d.datdba, 'USAGE') FROM pg_catalog.pg_database d"
        " WHERE d.datname = pg_catalog.current_database()) ORDER BY c.oid";
    Result r;
    if (Error e = session_.Exec(sql.c_str(), &r)) return e;
    const int refused = PQntuples(r.get());
    if (refused == 0) return Error();
    std::string names;
    for (int i = 0; i < std::min(refused, 3); ++i) {
      names += (i == 0 ? "" : ", ") + std::string(Value(r.get(), i, 0));
    }
    if (refused > 3) names += " and " + std::to_string(refused - 3) + " more";
    return Error(kReadOnly,
                 shown() +
                     (maintain ? " (the role has no MAINTAIN right on its tables, which compacting"
                                 " needs: "
                               : " (the role does not own its tables, and compacting needs their"
                                 " owner: ") +
                     names + ")");
  }
  Error MarkComparingSelections() override {
    const std::string version = std::to_string(kPostgresComparingFormat);
    Params params;
    params.Bytes(version);
    return session_.RunText("UPDATE viewlist.meta SET value = $1::bytea WHERE name = 'format'",
                            params);
  }
  Error GetStoreFacts(StoreFacts* facts) override {
    *facts = StoreFacts();
    facts->kind = "PostgreSQL";
    Result r;
    if (Error e = session_.Exec("SELECT (SELECT pg_catalog.count(*) FROM viewlist.documents)::text,"
                                " (SELECT pg_catalog.convert_from(value, 'UTF8') FROM viewlist.meta"
                                " WHERE name = 'format')",
                                &r)) {
      return e;
    }
    facts->documents = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
    facts->format = static_cast<uint32_t>(std::strtoul(PQgetvalue(r.get(), 0, 1), nullptr, 10));
    return StoreBytes(&facts->bytes);
  }
  Error StoreBytes(uint64_t* bytes) {
    Result r;
    if (Error e = session_.Exec(
            "SELECT coalesce(pg_catalog.sum(pg_catalog.pg_total_relation_size(c.oid)), 0)::bigint"
            " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
            " ON n.oid = c.relnamespace WHERE n.nspname = 'viewlist'"
            " AND c.relkind = 'r'",
            &r)) {
      return e;
    }
    *bytes = std::strtoull(PQgetvalue(r.get(), 0, 0), nullptr, 10);
    return Error();
  }

  Error OpenReadConnection(std::unique_ptr<Backend>* out) override {
    if (unpublished_) return Error(kInternal, shown() + " (read before it was published)");
    std::string snapshot;
    if (tx_.in_read) {
      // The new connection reads what this read sees, not what has been committed since.
      Result r;
      if (Error e = session_.Exec("SELECT pg_catalog.pg_export_snapshot()", &r)) return e;
      snapshot = std::string(Value(r.get(), 0, 0));
      if (!IsSnapshotName(snapshot)) return UnexpectedSnapshot();
    }
    PGconn* conn = nullptr;
    if (Error e = Connect(uri_, shown(), &conn)) return e;
    auto backend = std::make_unique<PostgresBackend>(conn, uri_, false, writer_wait_);
    backend->snapshot_ = std::move(snapshot);
    *out = std::move(backend);
    return Error();
  }

  Error GetMeta(std::string_view name, std::string* value, bool* found) override {
    Result r;
    if (Error e = session_.Run(kGetMeta, Params().Bytes(name), &r)) return e;
    *found = PQntuples(r.get()) > 0;
    if (*found) value->assign(Value(r.get(), 0, 0));
    return Error();
  }
  Error SetMeta(std::string_view name, std::string_view value) override {
    return session_.Run(kSetMeta, Params().Bytes(name).Bytes(value));
  }
  Error DeleteMeta(std::string_view name) override {
    return session_.Run(kDeleteMeta, Params().Bytes(name));
  }

  Error GetDocument(uint32_t id, std::string* stored, bool* found) override {
    if (Error e = IndexDocuments()) return e;
    Result r;
    if (Error e = session_.Run(kGetDocument, Params().Int(id), &r)) return e;
    *found = PQntuples(r.get()) > 0;
    if (*found) stored->assign(Value(r.get(), 0, 0));
    return Error();
  }
  // New numbers, above every number stored, go in by one COPY held open from one call to the
  // next (documents_), so that an import is one COPY rather than a statement per document;
  // anything else (a replacement) by the statement that inserts or replaces.
  Error PutDocument(uint32_t id, std::string_view stored) override {
    if (tx_.in_write && high_water_ >= 0 && id > high_water_) {
      if (documents_ == nullptr) {
        documents_ = std::make_unique<CopyWriter>(&session_);
        documents_->BeginLater("COPY viewlist.documents(id, body) FROM STDIN (FORMAT binary)");
      }
      high_water_ = id;
      if (Error e = documents_->AddDocument(id, stored)) {
        documents_.reset();
        return e;
      }
      return Error();
    }
    if (Error e = IndexDocuments()) return e;
    return session_.Run(kPutDocument, Params().Int(id).Bytes(stored));
  }
  Error DeleteDocument(uint32_t id, bool* found) override {
    if (Error e = IndexDocuments()) return e;
    Result r;
    if (Error e = session_.Run(kDeleteDocument, Params().Int(id), &r)) return e;
    *found = std::strcmp(PQcmdTuples(r.get()), "0") != 0;
    return Error();
  }
  Error DeleteAllDocuments(uint64_t* count) override {
    Result r;
    *count = 0;
    // Documents held back belong to the store already: they go too.
    if (Error e = FlushDocuments()) return e;
    if (Error e = session_.Run(kDeleteAllDocuments, Params(), &r)) return e;
    *count = std::strtoull(PQcmdTuples(r.get()), nullptr, 10);
    return Error();
  }
  Error MaxDocumentId(uint32_t* id) override {
    if (Error e = FlushDocuments()) return e;
    Result r;
    if (Error e = session_.Run(kMaxDocument, Params(), &r)) return e;
    *id = static_cast<uint32_t>(IntValue(r.get(), 0, 0));
    if (tx_.in_write) high_water_ = *id;
    return Error();
  }
  Error ScanDocuments(
      const std::function<Error(uint32_t id, std::string_view stored)>& visit) override;

  Error ListViews(std::vector<StoredView>* views) override {
    views->clear();
    Result r;
    if (Error e = session_.Run(kListViews, Params(), &r)) return e;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      views->push_back(
          {static_cast<uint32_t>(IntValue(r.get(), i, 0)), std::string(Value(r.get(), i, 1))});
    }
    return Error();
  }
  Error PutView(uint32_t id, std::string_view record) override {
    return session_.Run(kPutView, Params().Int(id).Bytes(record));
  }
  Error DeleteView(uint32_t id, bool* found) override {
    Result r;
    if (Error e = session_.Run(kDeleteView, Params().Int(id), &r)) return e;
    *found = std::strcmp(PQcmdTuples(r.get()), "0") != 0;
    return Error();
  }
  Error GetViewEntryCount(uint32_t id, uint64_t* count, bool* found) override {
    Result r;
    if (Error e = session_.Run(kGetViewCount, Params().Int(id), &r)) return e;
    *found = PQntuples(r.get()) > 0;
    *count = *found ? static_cast<uint64_t>(IntValue(r.get(), 0, 0)) : 0;
    return Error();
  }
  Error AddViewEntryCount(uint32_t id, int64_t delta) override {
    return session_.Run(kAddViewCount, Params().Int(id).Int(delta));
  }
  Error SetViewEntryCount(uint32_t id, uint64_t count) override {
    return session_.Run(kSetViewCount, Params().Int(id).Int(static_cast<int64_t>(count)));
  }

  Error GetEntry(uint32_t view, std::string_view key, EntryRow* row, bool* found) override {
    if (Error e = SettlePending()) return e;
    entry_result_.reset();
    if (Error e = session_.Run(kGetEntry, Params().Int(view).Bytes(key), &entry_result_)) return e;
    *found = PQntuples(entry_result_.get()) > 0;
    if (!*found) return Error();
    *row = EntryRow();
    if (!UnpackStoredEntry(Value(entry_result_.get(), 0, 0), row)) return Damaged();
    row->refs = static_cast<uint32_t>(IntValue(entry_result_.get(), 0, 1));
    return Error();
  }
  Error InsertEntry(uint32_t view, const EntryRow& row) override {
    if (Error e = SettlePending()) return e;
    if (Error e = EnsurePartition(view)) return e;
    PackStoredEntry(row, &packed_);
    Result r;
    if (Error e = session_.Run(
            kInsertEntry, Params().Int(view).Bytes(row.key).Bytes(packed_).Int(row.refs), &r)) {
      return e;
    }
    if (std::strcmp(PQcmdTuples(r.get()), "1") != 0) return Twice();
    return Error();
  }
  Error InsertEntries(uint32_t view, const std::function<bool(EntryRow* row)>& next) override {
    // One run into a pending table: a second run into it could repeat a key of the first, which
    // only its index would tell.
    if (Error e = SettlePending()) return e;
    bool has = false;
    if (Error e = HasPartition(view, &has)) return e;
    if (!has) return LoadPartition(view, next);
    return session_.UndoableRun([&]() -> Error {
      CopyWriter copy(&session_);
      if (Error e = copy.Begin("COPY viewlist.entries(view_id, key, entry, refs) FROM STDIN"
                               " (FORMAT binary)")) {
        return e;
      }
      EntryRow row;
      while (next(&row)) {
        if (Error e = copy.Add(view, row)) {
          copy.Abandon();
          return e;
        }
      }
      return copy.End();
    });
  }
  Error SetEntryRefs(uint32_t view, std::string_view key, uint32_t refs) override {
    if (Error e = SettlePending()) return e;
    return session_.Run(kSetEntryRefs, Params().Int(view).Bytes(key).Int(refs));
  }
  Error DeleteEntry(uint32_t view, std::string_view key) override {
    if (Error e = SettlePending()) return e;
    return session_.Run(kDeleteEntry, Params().Int(view).Bytes(key));
  }
  Error DeleteViewEntries(uint32_t view) override {
    if (Error e = SettlePending()) return e;
    return session_.Run(kDeleteViewEntries, Params().Int(view));
  }

  Error OpenEntryCursor(uint32_t view, const std::string* after,
                        std::unique_ptr<EntryCursor>* cursor) override;

  // A cursor needs a transaction. Outside one, a read transaction is opened for it and ended
  // with the last cursor.
  Error UseTransaction(bool* implicit) {
    *implicit = false;
    if (tx_.in_write || tx_.in_read || unpublished_) return Error();
    if (implicit_cursors_ == 0) {
      if (Error e = session_.Exec(
              "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; " EMPTY_SEARCH_PATH("true"))) {
        return e;
      }
    }
    ++implicit_cursors_;
    *implicit = true;
    return Error();
  }
  void ReleaseTransaction(bool implicit) {
    if (!implicit) return;
    if (--implicit_cursors_ == 0) session_.Exec("ROLLBACK");
  }
  // Declares a cursor for `query`, in a transaction of its own when none is open.
  Error OpenCursor(const std::string& query, const Params& params, bool read_ahead,
                   std::unique_ptr<PostgresCursor>* out);

  // Partitions, once attached, are never dropped (a deleted view's stays, empty, and view numbers
  // are not given out again), so one known to exist need not be looked up again.
  static std::string PartitionName(uint32_t view) {
    return "viewlist.entries_" + std::to_string(view);
  }
  Error HasPartition(uint32_t view, bool* has) {
    *has = partitions_.count(view) > 0 || fresh_partitions_.count(view) > 0;
    if (*has) return Error();
    const std::string name = "entries_" + std::to_string(view);
    Result r;
    if (Error e = session_.RunText("SELECT pg_catalog.count(*) FROM pg_catalog.pg_inherits i"
                                   " JOIN pg_catalog.pg_class c ON c.oid = i.inhrelid"
                                   " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                                   " WHERE n.nspname = 'viewlist' AND c.relname = $1::text",
                                   Params().Bytes(name), &r)) {
      return e;
    }
    *has = IntValue(r.get(), 0, 0) > 0;
    if (*has) partitions_.insert(view);
    return Error();
  }
  // A view's partition starts as a table of its own, unattached and without an index. Its check
  // lets attaching skip the scan that would prove every row belongs there. One `loading` by COPY
  // has defaults until its key is made (SettlePending drops them): the view's number for
  // view_id, and one for refs, what every document's own row has, so that the COPY need not
  // carry them.
  Error MakeStandalone(uint32_t view, bool loading) {
    const std::string number = std::to_string(view);
    const std::string sql = "CREATE TABLE " + PartitionName(view) + "(view_id bigint NOT NULL" +
                            (loading ? " DEFAULT " + number : std::string()) +
                            " CHECK(view_id = " + number +
                            "), key bytea NOT NULL, entry bytea NOT NULL, refs bigint NOT NULL" +
                            (loading ? " DEFAULT 1)" : ")");
    if (Error e = session_.Exec(sql.c_str())) return e;
    fresh_partitions_.insert(view);
    return Error();
  }
  // Attaching takes a lock that readers and their listings of other views never wait for, and it
  // adopts the table's own primary key as the partition's part of the index.
  Error Attach(uint32_t view) {
    const std::string sql = "ALTER TABLE viewlist.entries ATTACH PARTITION " + PartitionName(view) +
                            " FOR VALUES IN (" + std::to_string(view) + ")";
    return session_.Exec(sql.c_str());
  }
  Error EnsurePartition(uint32_t view) {
    bool has = false;
    if (Error e = HasPartition(view, &has)) return e;
    if (has) return Error();
    if (Error e = MakeStandalone(view, false)) return e;
    return Attach(view);
  }
  // The whole index of a view that has none yet: copied into its own table, then indexed once by
  // sorting and attached before anything else reads or writes index rows (SettlePending). The
  // rows come in key order, so a key met twice is seen here, and the run is undone alone.
  Error LoadPartition(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
    Error e = session_.UndoableRun([&]() -> Error {
      if (Error e = MakeStandalone(view, true)) return e;
      // The rows go without refs while each has one; from the first that has more on, the rest go
      // with it, by a second COPY into the same table.
      bool with_refs = false;
      auto copy = std::make_unique<CopyWriter>(&session_);
      if (Error e = copy->Begin(LoadStatement(view, with_refs).c_str())) return e;
      std::string last;
      bool first = true;
      EntryRow row;
      while (next(&row)) {
        if (!first && std::string_view(last) >= row.key) {
          copy->Abandon();
          return Twice();
        }
        first = false;
        last.assign(row.key);
        if (!with_refs && row.refs != 1) {
          if (Error e = copy->End()) return e;
          with_refs = true;
          copy = std::make_unique<CopyWriter>(&session_);
          if (Error e = copy->Begin(LoadStatement(view, with_refs).c_str())) return e;
        }
        if (Error e = copy->AddWithoutView(row, with_refs)) {
          copy->Abandon();
          return e;
        }
      }
      return copy->End();
    });
    if (e) {
      fresh_partitions_.erase(view);
      return e;
    }
    loading_ = true;
    loading_view_ = view;
    return Error();
  }
  static std::string LoadStatement(uint32_t view, bool with_refs) {
    return "COPY " + PartitionName(view) + (with_refs ? "(key, entry, refs)" : "(key, entry)") +
           " FROM STDIN (FORMAT binary)";
  }
  Error SettlePending() {
    if (!loading_) return Error();
    loading_ = false;
    const std::string v = std::to_string(loading_view_);
    if (Error e = BuildKey("ALTER TABLE " + PartitionName(loading_view_) +
                           " ALTER view_id DROP DEFAULT, ALTER refs DROP DEFAULT,"
                           " ADD CONSTRAINT entries_" +
                           v + "_pkey PRIMARY KEY(view_id, key)")) {
      return e;
    }
    return Attach(loading_view_);
  }
  // Runs a statement that makes a primary key by one sort, with the memory and workers of
  // kIndexBuildMemory and kIndexBuildWorkers where the session has less, for that statement
  // alone. A key met twice is damage.
  Error BuildKey(const std::string& sql) {
    Result saved;
    if (Error e = session_.Exec("SELECT pg_catalog.current_setting('maintenance_work_mem'),"
                                " pg_catalog.current_setting('max_parallel_maintenance_workers')",
                                &saved)) {
      return e;
    }
    const std::string memory(Value(saved.get(), 0, 0)), workers(Value(saved.get(), 0, 1));
    if (Error e = session_.RunText(
            "SELECT pg_catalog.set_config('maintenance_work_mem', CASE WHEN"
            " pg_catalog.pg_size_bytes(pg_catalog.current_setting('maintenance_work_mem'))"
            " < pg_catalog.pg_size_bytes($1::text) THEN $1::text"
            " ELSE pg_catalog.current_setting('maintenance_work_mem') END, true),"
            " pg_catalog.set_config('max_parallel_maintenance_workers', greatest($2::text::int,"
            " pg_catalog.current_setting('max_parallel_maintenance_workers')::int)::text, true)",
            Params().Bytes(kIndexBuildMemory).Bytes(kIndexBuildWorkers))) {
      return e;
    }
    Result r(PQexec(session_.Quiet(), sql.c_str()));
    if (r == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      return session_.Note(session_.FailOrTwice(r.get()));
    }
    return session_.RunText(
        "SELECT pg_catalog.set_config('maintenance_work_mem', $1::text, true),"
        " pg_catalog.set_config('max_parallel_maintenance_workers', $2::text, true)",
        Params().Bytes(memory).Bytes(workers));
  }
  // At the end of a write: the partitions it made exist from now on, or never did.
  void EndPartitions(bool kept) {
    loading_ = false;
    if (kept) partitions_.insert(fresh_partitions_.begin(), fresh_partitions_.end());
    fresh_partitions_.clear();
  }

  Error UnexpectedSnapshot() const {
    return Error(kInternal, shown() + " (an unexpected snapshot name)");
  }
  Error Damaged() const { return IndexRowTooShort(shown()); }
  Error Twice() const { return EntryTwice(shown()); }

 private:
  // Ends the COPY of new documents, when one is open.
  Error FlushDocuments() {
    if (documents_ == nullptr) return Error();
    std::unique_ptr<CopyWriter> copy = std::move(documents_);
    return copy->End();
  }
  void DropPending() {
    documents_.reset();
    high_water_ = -1;
  }
  // Makes the key of documents in a store made here, before anything looks a document up or
  // replaces one, and before the store is published.
  Error IndexDocuments() {
    if (Error e = FlushDocuments()) return e;
    if (!documents_unindexed_) return Error();
    if (Error e = BuildKey("ALTER TABLE viewlist.documents ADD CONSTRAINT documents_pkey"
                           " PRIMARY KEY(id)")) {
      return e;
    }
    documents_unindexed_ = false;
    if (tx_.in_write || tx_.in_read) indexed_in_savepoint_ = true;
    return Error();
  }

  Transaction tx_;  // the write or read open now, and its first failure
  Session session_;
  std::string uri_;
  bool writable_;
  std::chrono::milliseconds writer_wait_;
  bool unpublished_ = false;  // made by CreatePostgresBackend, its transaction still open
  std::string snapshot_;      // imported by BeginRead, when set
  Result entry_result_;       // holds the row that GetEntry handed out
  std::string packed_;
  // The COPY of documents new to the store, open while they come one by one.
  std::unique_ptr<CopyWriter> documents_;
  // No stored document has a larger number; -1 when not known in this write.
  int64_t high_water_ = -1;
  bool documents_unindexed_ = false;   // a store made here whose documents have no key yet
  bool indexed_in_savepoint_ = false;  // the key was made in the write or read open now
  int implicit_cursors_ = 0;
  std::set<uint32_t> partitions_;        // views whose partition is committed
  std::set<uint32_t> fresh_partitions_;  // views whose partition this write made
  bool loading_ = false;  // loading_view_'s partition is loaded but not yet indexed or attached
  uint32_t loading_view_ = 0;
};

Error PostgresBackend::OpenCursor(const std::string& query, const Params& params, bool read_ahead,
                                  std::unique_ptr<PostgresCursor>* out) {
  bool implicit = false;
  if (Error e = UseTransaction(&implicit)) return e;
  return DeclareCursor(
      &session_, query, params, read_ahead, [this, implicit] { ReleaseTransaction(implicit); },
      out);
}

Error PostgresBackend::OpenEntryCursor(uint32_t view, const std::string* after,
                                       std::unique_ptr<EntryCursor>* cursor) {
  if (Error e = SettlePending()) return e;
  Params params;
  params.Int(view);
  if (after != nullptr) params.Bytes(*after);
  std::unique_ptr<PostgresCursor> pg;
  if (Error e =
          OpenCursor(after == nullptr ? "SELECT key, entry FROM viewlist.entries WHERE view_id = "
                                        "$1::bigint ORDER BY key"
                                      : "SELECT key, entry FROM viewlist.entries WHERE view_id = "
                                        "$1::bigint AND key > $2::bytea ORDER BY key",
                     params, false, &pg)) {
    return e;
  }
  *cursor = EntryCursorOver(std::move(pg));
  return Error();
}

Error PostgresBackend::ScanDocuments(
    const std::function<Error(uint32_t id, std::string_view stored)>& visit) {
  if (Error e = IndexDocuments()) return e;
  std::unique_ptr<PostgresCursor> cursor;
  if (Error e = OpenCursor("SELECT id, body FROM viewlist.documents ORDER BY id", Params(), true,
                           &cursor)) {
    return e;
  }
  for (;;) {
    bool have = false;
    if (Error e = cursor->Advance(&have)) return e;
    if (!have) return Error();
    if (Error e = visit(static_cast<uint32_t>(IntValue(cursor->piece(), cursor->row(), 0)),
                        Value(cursor->piece(), cursor->row(), 1))) {
      return e;
    }
  }
}

}  // namespace

Error OpenPostgresBackend(const std::string& uri, bool writable, const Options& options,
                          std::unique_ptr<Backend>* out) {
  const std::string shown = RedactLocation(uri);
  PGconn* conn = nullptr;
  if (Error e = Connect(uri, shown, &conn)) return e;
  auto backend = std::make_unique<PostgresBackend>(conn, uri, writable, options.writer_wait);
  if (Error e = backend->Recognise()) return e;
  *out = std::move(backend);
  return Error();
}

Error CreatePostgresBackend(const std::string& uri, const Options& options,
                            std::unique_ptr<Backend>* out) {
  const std::string shown = RedactLocation(uri);
  PGconn* conn = nullptr;
  if (Error e = Connect(uri, shown, &conn)) return e;
  auto backend = std::make_unique<PostgresBackend>(conn, uri, true, options.writer_wait);
  if (Error e = backend->MakeTables()) return e;
  *out = std::move(backend);
  return Error();
}

}  // namespace store
