#include "store/postgres/postgres_backend.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/backend/stored_entry.h"
#include "store/location.h"
#include "store/postgres/array_encoding.h"
#include "store/postgres/connect.h"
#include "store/postgres/copy_reader.h"
#include "store/postgres/copy_writer.h"
#include "store/postgres/cursor.h"
#include "store/postgres/long_entries.h"
#include "store/postgres/merged_entry_cursor.h"
#include "store/postgres/postgres_errors.h"
#include "store/postgres/read_group.h"
#include "store/postgres/schema.h"
#include "store/postgres/session.h"
#include "store/postgres/snapshot_name.h"
#include "store/postgres/statements.h"

namespace store {
namespace {

// Serialises writers per database; the number is ours alone ("VLDB").
#define WRITER_LOCK "1447838786"

// The server's lock_timeout for a wait: the server counts it in whole milliseconds, and takes 0
// for no limit at all, so a wait of none is the least it has.
std::string LockTimeout(std::chrono::milliseconds wait) {
  return std::to_string(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)) + "ms";
}

class PostgresBackend final : public Backend {
 public:
  // `writer_wait`: how long a write waits for the store's writer lock, and a compaction for its
  // tables. `answer_timeout` bounds every wait for the server of a backend opened for reading;
  // a writer's statements (an index sorted, a table rewritten) may take as long as they take.
  PostgresBackend(PGconn* conn, std::string uri, bool writable,
                  std::chrono::milliseconds writer_wait, AnswerTimeout answer_timeout)
      : session_(conn, RedactLocation(uri), &tx_,
                 [this](PGconn** out) {
                   AnswerTimeout same;  // the session keeps the one it has
                   return Connect(uri_, shown(), out, &same);
                 }),
        schema_(&session_),
        long_entries_(&session_),
        uri_(std::move(uri)),
        writable_(writable),
        writer_wait_(writer_wait),
        answer_timeout_(answer_timeout) {
    if (!writable_) session_.SetAnswerTimeout(answer_timeout_);
    session_.SetEndHeldCopy([this] {
      if (documents_ != nullptr) IgnoreError(FlushDocuments());
      IgnoreError(CollectEntries());
    });
  }
  // A reader on the connection of `lender`, which has nothing open on it (Lends).
  explicit PostgresBackend(PostgresBackend* lender)
      : session_(&lender->session_, &tx_),
        schema_(&session_),
        long_entries_(&session_),
        uri_(lender->uri_),
        writable_(false),
        writer_wait_(lender->writer_wait_),
        answer_timeout_(lender->answer_timeout_) {
    session_.SetAnswerTimeout(answer_timeout_);
  }
  // The session closes the connection, which ends whatever transaction it had open.
  ~PostgresBackend() override {
    documents_.reset();
    entries_.reset();
  }

  // Recognises the store's tables in the database, for OpenPostgresBackend.
  Error Recognise() {
    if (Error e = schema_.Recognise()) return e;
    if (schema_.has_long_table()) long_entries_.SetKnown(schema_.long_keys());
    return Error();
  }
  // Makes the tables of a new store, for CreatePostgresBackend, in the transaction that Publish
  // commits.
  Error MakeTables() {
    if (Error e = BeginWrite()) return e;
    Error e = schema_.Recognise();
    if (!e) {
      e = Error(kDatabaseExists, shown() + " (it holds a viewlist store already)");
    } else if (e.code() == kDatabaseNotFound) {
      e = schema_.Create();
      if (!e) {
        long_entries_.SetKnown(false);
        // Left open, and the writer's lock with it, until Publish.
        tx_.in_write = false;
        unpublished_ = true;
        return Error();
      }
      if (e.code() == kCannotOpen) {
        e = Error(kReadOnly, shown() + " (no right to make tables in that database)");
      }
    }
    Rollback();
    return e;
  }

  // A new store's tables are complete once their transaction commits: nothing to put in place.
  // A new store's tables, and everything written to it before Publish, belong to the one
  // transaction that made them: others see the store only when it commits here, and a store
  // never published goes with its connection, also when the process dies.
  Error Publish() override {
    if (!unpublished_) return Error();
    if (tx_.in_write || tx_.in_read) {
      return Error(kInternal, shown() + " (published with a transaction open)");
    }
    if (Error e = IndexDocuments()) {
      unpublished_ = false;
      IgnoreError(session_.Exec("ROLLBACK"));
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

  Error BeginWrite() override {
    if (!writable_) return Error(kReadOnly, shown() + " (opened for reading)");
    if (tx_.in_write || tx_.in_read) {
      return Error(kBusy, shown() + " (a transaction is already open)");
    }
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
    Error e = CollectEntries();
    if (!e) e = tx_.failed;
    if (!e) e = FlushDocuments();
    if (!e) e = schema_.SettlePending();
    if (!e) e = schema_.AnalyzeWritten();
    if (!e && PQtransactionStatus(session_.conn()) != PQTRANS_INTRANS) {
      e = Error(kInternal, shown() + " (the transaction was aborted)");
    }
    if (!e && unpublished_) {
      e = session_.Exec("RELEASE SAVEPOINT viewlist_write");
      if (e) IgnoreError(session_.Exec("ROLLBACK TO SAVEPOINT viewlist_write"));
      schema_.EndSavepoint(!e);
      schema_.EndPartitions(!e);
      long_entries_.EndWrite(!e);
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
    schema_.EndPartitions(!e);
    long_entries_.EndWrite(!e);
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
    schema_.EndPartitions(false);
    long_entries_.EndWrite(false);
    tx_.failed = Error();
  }
  bool InWrite() const override { return tx_.in_write; }

  Error BeginRead() override { return BeginReadExporting(nullptr); }
  // BeginRead, and with `exported` the read's snapshot exported for others to import.
  Error BeginReadExporting(ExportedSnapshot* exported) {
    if (tx_.in_write || tx_.in_read) {
      return Error(kBusy, shown() + " (a transaction is already open)");
    }
    if (Error e = session_.Exec(unpublished_ ? "SAVEPOINT viewlist_read"
                                             : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) {
      return e;
    }
    tx_.in_read = true;
    tx_.failed = Error();
    long_entries_.ForgetViews();
    Error e;
    if (!snapshot_.empty()) {
      // The server made the name; it goes into the statement only as SetSnapshotStatement checks.
      const std::optional<std::string> sql = SetSnapshotStatement(snapshot_);
      e = sql ? session_.Exec(sql->c_str()) : UnexpectedSnapshot();
    }
    if (!e && exported != nullptr) {
      Result r;
      e = session_.Exec(ExportSnapshotQuery(PQserverVersion(session_.conn())).c_str(), &r);
      if (!e) {
        exported->name = std::string(Value(r.get(), 0, 0));
        exported->text = std::string(Value(r.get(), 0, 1));
        if (!IsSnapshotName(exported->name)) e = UnexpectedSnapshot();
      }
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
    long_entries_.ForgetViews();
    if (!unpublished_) {
      IgnoreError(session_.Exec("ROLLBACK"));
    } else {
      if (!session_.Exec("ROLLBACK TO SAVEPOINT viewlist_read")) {
        IgnoreError(session_.Exec("RELEASE SAVEPOINT viewlist_read"));
      }
      schema_.EndSavepoint(false);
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
    if (Error e = schema_.MayCompact()) return e;
    if (Error e = schema_.StoreBytes(bytes_before)) return e;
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
          for (const char* table :
               {"\"meta\"", "\"documents\"", "\"views\"", "\"entries", "\"long_entries\""}) {
            if (message.find(table) != std::string_view::npos) *text = FirstLine(primary);
          }
        },
        &skipped);
    bool long_table = false;
    if (Error e = long_entries_.Exists(&long_table)) return e;
    const std::string vacuum =
        std::string(
            "VACUUM (FULL) viewlist.meta, viewlist.documents, viewlist.views,"
            " viewlist.entries") +
        (long_table ? ", viewlist.long_entries" : "");
    Error e = session_.Exec(vacuum.c_str());
    PQsetNoticeReceiver(session_.conn(), quiet, nullptr);
    IgnoreError(session_.Exec("RESET lock_timeout"));
    if (e) return e.code() == kBusy ? Error(kBusy, shown()) : e;
    if (!skipped.empty()) {
      return Error(kReadOnly, shown() + " (not all its tables were compacted: " + skipped + ")");
    }
    return schema_.StoreBytes(bytes_after);
  }
  // From the base format only: a store that may hold long keys says so already.
  Error MarkComparingSelections() override {
    const std::string version = std::to_string(kPostgresComparingFormat);
    const std::string base = std::to_string(kPostgresBaseFormat);
    return session_.RunText(
        "UPDATE viewlist.meta SET value = $1::bytea WHERE name = 'format' AND value = $2::bytea",
        Params().Bytes(version).Bytes(base));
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
    return schema_.StoreBytes(&facts->bytes);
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
    AnswerTimeout answer_timeout;
    if (Error e = Connect(uri_, shown(), &conn, &answer_timeout)) return e;
    auto backend =
        std::make_unique<PostgresBackend>(conn, uri_, false, writer_wait_, answer_timeout);
    backend->snapshot_ = std::move(snapshot);
    *out = std::move(backend);
    return Error();
  }

  // A listing reads on the connection it has: a second one would double the connections that
  // listings take of the server's max_connections, and of a pooler in session mode a second
  // slot that the listing could wait for without end once the clients hold every slot.
  Error BorrowReadConnection(std::unique_ptr<Backend>* out) override {
    if (!Lends()) return OpenReadConnection(out);
    *out = std::make_unique<PostgresBackend>(this);
    return Error();
  }

  // The group's first reads on this backend's connection, as a listing's one reader does, and
  // exports its snapshot; the others import it on connections of their own, which must all come
  // within the group's wait (read_group.h). Any failure leaves no group: the listing then reads on
  // one connection, which meets the failure again if it is real.
  Error OpenReadGroup(size_t count, std::vector<std::unique_ptr<Backend>>* out) override {
    out->clear();
    if (count < 2 || read_group_wait_.count() <= 0 || !Lends()) return Error();
    auto first = std::make_unique<PostgresBackend>(this);
    ExportedSnapshot snapshot;
    if (first->BeginReadExporting(&snapshot)) return Error();
    std::vector<GroupConnection> others =
        OpenGroupConnections(uri_, first->session_.conn(), snapshot, count - 1, read_group_wait_);
    if (others.empty()) {
      first->EndRead();
      return Error();
    }
    // One server answers them all: once it stops answering one, the others are given up with it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    first->session_.ShareStop(stop);
    out->push_back(std::move(first));
    for (const GroupConnection& c : others) {
      auto other =
          std::make_unique<PostgresBackend>(c.conn, uri_, false, writer_wait_, c.answer_timeout);
      other->tx_.in_read = true;
      other->session_.ShareStop(stop);
      out->push_back(std::move(other));
    }
    return Error();
  }
  // The server finds, checks and sends the rows; the listing's threads mostly wait for them.
  bool ReadsOnItsOwnProcessors() const override { return true; }
  void SetReadGroupWait(std::chrono::milliseconds wait) { read_group_wait_ = wait; }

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
      if (Error e = CollectEntries()) return e;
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
  Error PutDocuments(
      const std::function<bool(uint32_t* id, std::string_view* stored)>& next) override;
  Error GetDocuments(
      const std::vector<uint32_t>& ids,
      const std::function<void(uint32_t id, std::string_view stored)>& found) override {
    if (ids.empty()) return Error();
    if (Error e = IndexDocuments()) return e;
    ArrayParam numbers(kInt8Oid);
    for (uint32_t id : ids) numbers.Int(id);
    Result r;
    if (Error e = session_.Run(kGetDocuments, Params().Bytes(numbers.Encoded()), &r)) return e;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      found(static_cast<uint32_t>(IntValue(r.get(), i, 0)), Value(r.get(), i, 1));
    }
    return Error();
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
    if (Error e = schema_.SettlePending()) return e;
    if (IsLongKey(key)) return long_entries_.Get(view, key, row, found);
    entry_result_.reset();
    if (Error e = session_.Run(kGetEntry, Params().Int(view).Bytes(key), &entry_result_)) return e;
    *found = PQntuples(entry_result_.get()) > 0;
    if (!*found) return Error();
    *row = EntryRow();
    if (!UnpackStoredEntry(Value(entry_result_.get(), 0, 0), row)) return IndexRowTooShort(shown());
    row->refs = static_cast<uint32_t>(IntValue(entry_result_.get(), 0, 1));
    return Error();
  }
  Error GetEntries(
      uint32_t view, const std::vector<std::string_view>& keys,
      const std::function<void(std::string_view key, const EntryRow& row)>& found) override;
  Error ApplyEntryChanges(uint32_t view, const EntryChanges& changes) override;
  Error InsertEntry(uint32_t view, const EntryRow& row) override {
    if (Error e = schema_.SettlePending()) return e;
    if (Error e = schema_.EnsurePartition(view)) return e;
    if (IsLongKey(row.key)) return long_entries_.Insert(view, row);
    PackStoredEntry(row, &packed_);
    Result r;
    if (Error e = session_.Run(
            kInsertEntry, Params().Int(view).Bytes(row.key).Bytes(packed_).Int(row.refs), &r)) {
      return e;
    }
    if (std::strcmp(PQcmdTuples(r.get()), "1") != 0) return EntryTwice(shown());
    schema_.Wrote(view);
    return Error();
  }
  Error InsertEntries(uint32_t view, const std::function<bool(EntryRow* row)>& next) override {
    // One run into a pending table: a second run into it could repeat a key of the first, which
    // only its index would tell.
    if (Error e = schema_.SettlePending()) return e;
    bool has = false;
    if (Error e = schema_.HasPartition(view, &has)) return e;
    if (!has) return schema_.LoadPartition(view, &long_entries_, next);
    schema_.Wrote(view);
    long_entries_.BeginRun();
    Error e = session_.UndoableRun([&]() -> Error {
      const char* const sql =
          "COPY viewlist.entries(view_id, key, entry, refs) FROM STDIN (FORMAT binary)";
      auto copy = std::make_unique<CopyWriter>(&session_);
      if (Error e = copy->Begin(sql)) return e;
      EntryRow row;
      while (next(&row)) {
        if (IsLongKey(row.key)) {
          if (Error e = long_entries_.Hold(view, row)) {
            copy->Abandon();
            return e;
          }
          if (!long_entries_.Full()) continue;
          if (Error e = copy->End()) return e;
          if (Error e = long_entries_.Flush()) return e;
          copy = std::make_unique<CopyWriter>(&session_);
          if (Error e = copy->Begin(sql)) return e;
          continue;
        }
        if (Error e = copy->Add(view, row)) {
          copy->Abandon();
          return e;
        }
      }
      if (Error e = copy->End()) return e;
      return long_entries_.Flush();
    });
    long_entries_.EndRun(e.code() == kDamaged);
    return e;
  }
  Error SetEntryRefs(uint32_t view, std::string_view key, uint32_t refs) override {
    if (Error e = schema_.SettlePending()) return e;
    if (IsLongKey(key)) return long_entries_.SetRefs(view, key, refs);
    return session_.Run(kSetEntryRefs, Params().Int(view).Bytes(key).Int(refs));
  }
  Error DeleteEntry(uint32_t view, std::string_view key) override {
    if (Error e = schema_.SettlePending()) return e;
    if (IsLongKey(key)) return long_entries_.Delete(view, key);
    return session_.Run(kDeleteEntry, Params().Int(view).Bytes(key));
  }
  Error DeleteViewEntries(uint32_t view) override {
    if (Error e = schema_.SettlePending()) return e;
    if (Error e = session_.Run(kDeleteViewEntries, Params().Int(view))) return e;
    return long_entries_.DeleteView(view);
  }

  Error OpenEntryCursor(uint32_t view, const std::string* after,
                        std::unique_ptr<EntryCursor>* cursor) override {
    return OpenRows(view, after, nullptr, cursor);
  }
  // The query stops at `last`, so that the server neither reads nor sends the rows after.
  Error OpenRangeCursor(uint32_t view, const std::string* after, std::string_view last,
                        bool* bounded, std::unique_ptr<EntryCursor>* cursor) override {
    *bounded = true;
    const std::string bound(last);
    return OpenRows(view, after, &bound, cursor);
  }

 private:
  const std::string& shown() const { return session_.shown(); }
  // Whether a reader may have this backend's connection: nothing is open on it, and it is not
  // out already.
  bool Lends() const {
    return !unpublished_ && !tx_.in_write && !tx_.in_read && implicit_cursors_ == 0 &&
           documents_ == nullptr && session_.ahead() == nullptr && !session_.lent();
  }
  // Ends the write transaction, or within a store not yet published, what it wrote.
  void Undo() {
    if (!unpublished_) {
      IgnoreError(session_.Exec("ROLLBACK"));
      return;
    }
    if (!session_.Exec("ROLLBACK TO SAVEPOINT viewlist_write")) {
      IgnoreError(session_.Exec("RELEASE SAVEPOINT viewlist_write"));
    }
    schema_.EndSavepoint(false);
  }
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
    if (--implicit_cursors_ == 0) IgnoreError(session_.Exec("ROLLBACK"));
  }
  // Declares a cursor for `query`, in a transaction of its own when none is open.
  Error OpenCursor(const std::string& query, const Params& params,
                   std::unique_ptr<PostgresCursor>* out) {
    bool implicit = false;
    if (Error e = UseTransaction(&implicit)) return e;
    return DeclareCursor(
        &session_, query, params, [this, implicit] { ReleaseTransaction(implicit); }, out);
  }
  // A view's rows after `after` up to `last` (to the end when null), from its partition and its
  // long keys.
  Error OpenRows(uint32_t view, const std::string* after, const std::string* last,
                 std::unique_ptr<EntryCursor>* cursor);
  // A view's rows in `table` after `after` up to `last`, in a transaction of their own when none
  // is open.
  Error OpenEntryReader(const char* table, uint32_t view, const std::string* after,
                        const std::string* last, std::unique_ptr<EntryCursor>* out) {
    bool implicit = false;
    if (Error e = UseTransaction(&implicit)) return e;
    std::unique_ptr<CopyReader> reader;
    if (Error e = CopyReader::Open(
            &session_, table, view, after, last, tx_.in_read,
            [this, implicit] { ReleaseTransaction(implicit); }, &reader)) {
      return e;
    }
    *out = EntryCursorOver(std::move(reader));
    return Error();
  }
  Error UnexpectedSnapshot() const {
    return Error(kInternal, shown() + " (an unexpected snapshot name)");
  }
  // Ends the COPY of new documents, when one is open.
  Error FlushDocuments() {
    if (documents_ == nullptr) return Error();
    std::unique_ptr<CopyWriter> copy = std::move(documents_);
    return copy->End();
  }
  // Takes the answer to the COPY of a batch's index rows, when one is on its way.
  Error CollectEntries() {
    if (entries_ == nullptr) return Error();
    std::unique_ptr<CopyWriter> copy = std::move(entries_);
    return copy->Collect();
  }
  void DropPending() {
    entries_.reset();
    documents_.reset();
    high_water_ = -1;
  }
  // Makes the key of documents in a store made here, once the COPY of new ones has ended.
  Error IndexDocuments() {
    if (Error e = FlushDocuments()) return e;
    return schema_.IndexDocuments(tx_.in_write || tx_.in_read);
  }

  Transaction tx_;  // the write or read open now, and its first failure
  Session session_;
  Schema schema_;
  LongEntries long_entries_;
  std::string uri_;
  bool writable_;
  std::chrono::milliseconds writer_wait_;
  AnswerTimeout answer_timeout_;
  std::chrono::milliseconds read_group_wait_{0};  // none: no groups
  bool unpublished_ = false;  // made by CreatePostgresBackend, its transaction still open
  std::string snapshot_;      // imported by BeginRead, when set
  Result entry_result_;       // holds the row that GetEntry handed out
  std::string packed_;
  // The COPY of documents new to the store, open while they come one by one.
  std::unique_ptr<CopyWriter> documents_;
  // The COPY of the index rows that a batch of changes inserted, its answer not yet collected:
  // the server takes the rows in while the engine gathers the next batch.
  std::unique_ptr<CopyWriter> entries_;
  // No stored document has a larger number; -1 when not known in this write.
  int64_t high_water_ = -1;
  int implicit_cursors_ = 0;
};

Error PostgresBackend::OpenRows(uint32_t view, const std::string* after, const std::string* last,
                                std::unique_ptr<EntryCursor>* cursor) {
  if (Error e = schema_.SettlePending()) return e;
  std::unique_ptr<EntryCursor> partition;
  if (Error e = OpenEntryReader("viewlist.entries", view, after, last, &partition)) return e;
  // Looked up once the partition's reader has taken the read's snapshot: a table made since
  // holds nothing that snapshot sees.
  bool long_rows_there = false;
  if (Error e = long_entries_.ViewHasRows(view, tx_.in_read, &long_rows_there)) return e;
  if (!long_rows_there) {
    *cursor = std::move(partition);
    return Error();
  }
  std::unique_ptr<EntryCursor> long_rows;
  if (Error e = OpenEntryReader("viewlist.long_entries", view, after, last, &long_rows)) return e;
  *cursor = MergedEntryCursor(std::move(partition), std::move(long_rows));
  return Error();
}

// New numbers go into the COPY held open, as PutDocument sends them; the rest, replacements, in
// one statement at the end, after that COPY. A row may be changed once a statement, so a number
// met again starts the next statement.
Error PostgresBackend::PutDocuments(
    const std::function<bool(uint32_t* id, std::string_view* stored)>& next) {
  constexpr size_t kStatementBytes = size_t{64} << 20;
  ArrayParam ids(kInt8Oid), bodies(kByteaOid);
  std::unordered_set<uint32_t> taken;
  auto send = [&]() -> Error {
    if (ids.count() == 0) return Error();
    if (Error e = IndexDocuments()) return e;
    Error e = session_.Run(kPutDocuments, Params().Bytes(ids.Encoded()).Bytes(bodies.Encoded()));
    ids.Clear();
    bodies.Clear();
    taken.clear();
    return e;
  };
  uint32_t id = 0;
  std::string_view stored;
  while (next(&id, &stored)) {
    if (tx_.in_write && high_water_ >= 0 && id > high_water_) {
      if (Error e = PutDocument(id, stored)) return e;
      continue;
    }
    if (taken.count(id) != 0 || bodies.size() >= kStatementBytes) {
      if (Error e = send()) return e;
    }
    ids.Int(id);
    bodies.Bytes(stored);
    taken.insert(id);
  }
  return send();
}

Error PostgresBackend::GetEntries(
    uint32_t view, const std::vector<std::string_view>& keys,
    const std::function<void(std::string_view key, const EntryRow& row)>& found) {
  if (keys.empty()) return Error();
  if (Error e = schema_.SettlePending()) return e;
  // Long keys, the rare ones, are looked up one by one where they are.
  ArrayParam wanted(kByteaOid);
  for (std::string_view key : keys) {
    if (!IsLongKey(key)) {
      wanted.Bytes(key);
      continue;
    }
    EntryRow row;
    bool there = false;
    if (Error e = long_entries_.Get(view, key, &row, &there)) return e;
    if (there) found(key, row);
  }
  if (wanted.count() == 0) return Error();
  Result r;
  if (Error e = session_.Run(kGetEntries, Params().Int(view).Bytes(wanted.Encoded()), &r)) {
    return e;
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    EntryRow row;
    if (!UnpackStoredEntry(Value(r.get(), i, 1), &row)) return IndexRowTooShort(shown());
    row.key = Value(r.get(), i, 0);
    row.refs = static_cast<uint32_t>(IntValue(r.get(), i, 2));
    found(row.key, row);
  }
  return Error();
}

// A statement for each kind of change, whatever the number of rows, the inserted rows last; rows
// of long keys, the rare ones, one by one in their own table, which shares no key with the
// partition.
Error PostgresBackend::ApplyEntryChanges(uint32_t view, const EntryChanges& changes) {
  if (Error e = schema_.SettlePending()) return e;
  size_t short_inserted = 0;
  for (const EntryRow& row : changes.inserted) short_inserted += IsLongKey(row.key) ? 0 : 1;
  if (!changes.deleted.empty()) {
    ArrayParam keys(kByteaOid);
    for (std::string_view key : changes.deleted) {
      if (!IsLongKey(key)) {
        keys.Bytes(key);
      } else if (Error e = long_entries_.Delete(view, key)) {
        return e;
      }
    }
    if (keys.count() > 0) {
      if (Error e = session_.Run(kDeleteEntries, Params().Int(view).Bytes(keys.Encoded()))) {
        return e;
      }
    }
  }
  if (!changes.refs.empty()) {
    ArrayParam keys(kByteaOid), refs(kInt8Oid);
    for (const auto& [key, count] : changes.refs) {
      if (IsLongKey(key)) {
        if (Error e = long_entries_.SetRefs(view, key, count)) return e;
        continue;
      }
      keys.Bytes(key);
      refs.Int(count);
    }
    if (keys.count() > 0) {
      if (Error e = session_.Run(kSetEntriesRefs,
                                 Params().Int(view).Bytes(keys.Encoded()).Bytes(refs.Encoded()))) {
        return e;
      }
    }
  }
  if (!changes.inserted.empty()) {
    if (Error e = schema_.EnsurePartition(view)) return e;
    for (const EntryRow& row : changes.inserted) {
      if (!IsLongKey(row.key)) continue;
      if (Error e = long_entries_.Insert(view, row)) return e;
    }
  }
  if (short_inserted > 0) {
    schema_.Wrote(view);
    // COPY takes rows in at a far lower cost a row than an INSERT of the same rows; a key that is
    // there already fails it as damage. Its answer is taken by whatever goes over the connection
    // next, its failure then the transaction's. Whatever was held open before ends first.
    session_.Quiet();
    auto copy = std::make_unique<CopyWriter>(&session_);
    if (Error e = copy->Begin("COPY viewlist.entries(view_id, key, entry, refs) FROM STDIN"
                              " (FORMAT binary)")) {
      return e;
    }
    for (const EntryRow& row : changes.inserted) {
      if (IsLongKey(row.key)) continue;
      if (Error e = copy->Add(view, row)) {
        copy->Abandon();
        return e;
      }
    }
    if (Error e = copy->EndLater()) return e;
    entries_ = std::move(copy);
  }
  return Error();
}

Error PostgresBackend::ScanDocuments(
    const std::function<Error(uint32_t id, std::string_view stored)>& visit) {
  if (Error e = IndexDocuments()) return e;
  std::unique_ptr<PostgresCursor> cursor;
  if (Error e =
          OpenCursor("SELECT id, body FROM viewlist.documents ORDER BY id", Params(), &cursor)) {
    return e;
  }
  for (;;) {
    bool have = false;
    if (Error e = cursor->Advance(&have)) return e;
    if (!have) return Error();
    if (Error e = visit(static_cast<uint32_t>(cursor->int_value(0)), cursor->value(1))) {
      return e;
    }
  }
}

}  // namespace

Error OpenPostgresBackend(const std::string& uri, bool writable, const Options& options,
                          std::unique_ptr<Backend>* out) {
  const std::string shown = RedactLocation(uri);
  PGconn* conn = nullptr;
  AnswerTimeout answer_timeout;
  if (Error e = Connect(uri, shown, &conn, &answer_timeout)) return e;
  auto backend =
      std::make_unique<PostgresBackend>(conn, uri, writable, options.writer_wait, answer_timeout);
  if (!writable) backend->SetReadGroupWait(options.read_group_wait);
  if (Error e = backend->Recognise()) return e;
  *out = std::move(backend);
  return Error();
}

Error CreatePostgresBackend(const std::string& uri, const Options& options,
                            std::unique_ptr<Backend>* out) {
  const std::string shown = RedactLocation(uri);
  PGconn* conn = nullptr;
  AnswerTimeout answer_timeout;
  if (Error e = Connect(uri, shown, &conn, &answer_timeout)) return e;
  auto backend =
      std::make_unique<PostgresBackend>(conn, uri, true, options.writer_wait, answer_timeout);
  if (Error e = backend->MakeTables()) return e;
  *out = std::move(backend);
  return Error();
}

}  // namespace store
