#include "store/sqlite/sqlite_backend.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "store/sqlite/document_scan.h"
#include "store/sqlite/index_layout.h"
#include "store/sqlite/sqlite_feed.h"
#include "store/sqlite/sqlite_files.h"
#include "store/sqlite/sqlite_opening.h"
#include "store/sqlite/sqlite_statements.h"
#include "store/sqlite/sqlite_status.h"
#include "store/sqlite/writeback_pacer.h"
#include "util/processors.h"

namespace store {
namespace {

// The page cache of each connection of a read group (OpenReadGroup).
constexpr int kGroupCacheKib = 256;

class SqliteBackend final : public Backend {
 public:
  // `file` is the file opened; failures name `path`, the database's location, which differs
  // from it only for a new store not yet published.
  SqliteBackend(sqlite3* db, std::string path, std::string file, bool writable)
      : db_(db), path_(std::move(path)), file_(std::move(file)), writable_(writable) {}
  // How a reader opened the file (sqlite_opening.h), so that its read connections open it alike;
  // an immutable one keeps `guard` held until it closes.
  void SetReadAccess(ReadAccess access, GuardLock guard) {
    access_ = access;
    guard_ = std::move(guard);
  }
  // How long the writer's BEGIN waits for another writer to finish; set before Configure.
  void SetWriterWait(std::chrono::milliseconds wait) {
    writer_wait_ms_ = static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(wait.count(), std::numeric_limits<int>::max()));
  }
  // Options::document_scan_lanes, for ScanOnReaders.
  void SetScanLanes(size_t lanes) { scan_lanes_ = lanes; }
  // A writer of a published store has its -wal written out on the way (writeback_pacer.h).
  void PaceWriteback() { pacer_ = std::make_unique<WritebackPacer>(file_ + "-wal"); }
  // Whether the documents refer to a table of shared texts (format 4), chosen with the layout.
  void SetSharesTexts(bool shares) { shares_texts_ = shares; }
  bool SharesTexts() const override { return shares_texts_; }
  // How the store keeps its index rows, chosen once: by Verify from the file's format, or by the
  // maker of a new store.
  void SetLayout(SqliteLayout layout) {
    layout_ = layout;
    index_ =
        MakeIndexLayout(layout, db_, &statements_, &path_, [this](int rc) { return Fail(rc); });
  }
  const IndexLayout& index() const { return *index_; }
  // Marks a store being made under its private name: it is removed unless published.
  void SetUnpublished() { unpublished_ = true; }
  // A store being made is written without the WAL (see CreateSqliteBackend) until Publish or a
  // read connection needs it.
  Error SetBuilding() {
    if (Error e = Exec("PRAGMA journal_mode=MEMORY")) return e;
    building_ = true;
    return Error();
  }
  // Puts the store in WAL mode, which it keeps for good: its file header says so.
  Error EndBuilding() {
    if (!building_) return Error();
    if (Error e = Exec("PRAGMA journal_mode=WAL")) return e;
    building_ = false;
    return Error();
  }
  ~SqliteBackend() override {
    Close();
    if (unpublished_) RemoveWithSideFiles(file_);
  }

  Error Publish() override {
    if (!unpublished_) return Error(kInternal, path_ + " (published already)");
    if (in_write_ || in_read_) return Error(kInternal, path_ + " (published inside a transaction)");
    if (Error e = EndBuilding()) return e;
    // The last connection's close checkpoints: the new database is then its one file.
    Close();
    if (HasPendingLog(file_)) {
      return Error(kInternal, path_ + " (the new database was not checkpointed)");
    }
    if (Error e = PutInPlace(file_, path_)) return e;
    unpublished_ = false;
    RemoveWithSideFiles(file_);
    return Error();
  }

  Error Exec(const char* sql) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Error() : Fail(rc);
  }

  // Reads one integer pragma.
  Error PragmaInt(const char* sql, int64_t* value) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return Fail(rc);
    rc = sqlite3_step(stmt);
    *value = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? Error() : Fail(rc);
  }

  // `cache_kib`: the page cache's size, when not the default (64 MiB for a writer, 2 MiB for a
  // reader). Set before anything is read, which makes SQLite allocate the cache's first pages.
  Error Configure(int cache_kib = 0) {
    sqlite3_extended_result_codes(db_, 1);
    // A reader mostly walks an index in order, needing little more than the path to its leaf:
    // a small cache keeps a listing's memory low and its pages hot in the processor's caches.
    if (cache_kib == 0) cache_kib = writable_ ? 65536 : index_->ReaderCacheKib();
    if (Error e = Exec(("PRAGMA cache_size=-" + std::to_string(cache_kib)).c_str())) return e;
    if (writable_) {
      sqlite3_busy_timeout(db_, writer_wait_ms_);
      if (Error e = Exec("PRAGMA journal_mode=WAL")) return e;
      // A commit reaches the disk before the writer is told it succeeded: with NORMAL a commit
      // in WAL mode is synced only by the next checkpoint, and a power loss before it would
      // take back an import or a view that was reported done.
      if (Error e = Exec("PRAGMA synchronous=FULL")) return e;
      // A kept WAL is cut back to nothing when the last writer closes, and to this size at a
      // restart after a checkpoint.
      if (Error e = Exec("PRAGMA journal_size_limit=67108864")) return e;
    } else {
      // A reader waits only while a writer briefly holds the WAL index, never for a transaction.
      sqlite3_busy_timeout(db_, kReaderWaitMs);
    }
    return Error();
  }

  // The file's own marks, read through SQLite: they also cover a header still in the WAL.
  Error Verify() {
    int64_t app_id = 0, version = 0;
    if (Error e = PragmaInt("PRAGMA application_id", &app_id)) return e;
    if (Error e = PragmaInt("PRAGMA user_version", &version)) return e;
    if (static_cast<uint32_t>(app_id) != kSqliteApplicationId) {
      return Error(kNotOurDatabase, path_ + " (a database of another application)");
    }
    if (version > kSqliteFormatVersion) return Error(kNewerFormat, path_);
    if (version < 1) return Error(kDamaged, path_ + " (its creation never completed)");
    SetLayout(version >= static_cast<int64_t>(SqliteLayout::kGroups) ? SqliteLayout::kGroups
                                                                     : SqliteLayout::kRows);
    SetSharesTexts(version >= kSqliteSharedTextsFormat);
    return Error();
  }

  Error BeginWrite() override {
    if (!writable_) return Error(kReadOnly, path_ + " (opened for reading)");
    if (in_write_ || in_read_) return Error(kBusy, path_ + " (a transaction is already open)");
    if (Error e = Run(kBegin)) return e;
    in_write_ = true;
    documents_changed_ = false;
    if (pacer_ != nullptr) pacer_->Pace(true);
    return Error();
  }
  Error Commit() override {
    if (!in_write_) return Error(kInternal, "commit without a transaction");
    Error e = index_->Flush();
    if (!e) e = Run(kCommitStmt);
    if (e) {
      index_->Discard();
      IgnoreError(Run(kRollbackStmt));
    }
    in_write_ = false;
    if (pacer_ != nullptr) pacer_->Pace(false);
    return e;
  }
  void Rollback() override {
    if (!in_write_) return;
    index_->Discard();
    IgnoreError(Run(kRollbackStmt));
    in_write_ = false;
    if (pacer_ != nullptr) pacer_->Pace(false);
  }
  bool InWrite() const override { return in_write_; }

  Error BeginRead() override {
    if (in_write_ || in_read_) return Error(kBusy, path_ + " (a transaction is already open)");
    if (Error e = Run(kBeginRead)) return e;
    in_read_ = true;
    // A deferred transaction takes its snapshot at its first read.
    int64_t ignored = 0;
    if (Error e = PragmaInt("SELECT count(*) FROM meta", &ignored)) {
      EndRead();
      return e;
    }
    return Error();
  }
  void EndRead() override {
    if (!in_read_) return;
    IgnoreError(Run(kRollbackStmt));
    in_read_ = false;
  }

  Error OpenReadConnection(std::unique_ptr<Backend>* out) override;
  Error OpenReadConnection(int cache_kib, std::unique_ptr<Backend>* out);
  Error OpenReadGroup(size_t count, std::vector<std::unique_ptr<Backend>>* out) override;

  // VACUUM rewrites the file through the WAL; the checkpoint after it moves the rewritten pages
  // into the file and truncates both, which is when the space goes back.
  Error Compact(uint64_t* bytes_before, uint64_t* bytes_after) override {
    *bytes_before = *bytes_after = 0;
    if (!writable_) return Error(kReadOnly, path_ + " (opened for reading)");
    if (in_write_ || in_read_) return Error(kBusy, path_ + " (a transaction is already open)");
    // The checkpoint writes the file itself, which a listing that reads it as immutable must
    // find unchanged until it ends (sqlite_files.h).
    GuardLock guard;
    bool readers = false;
    if (Error e = guard.TryLockExclusive(file_, &readers)) return e;
    if (readers) {
      return Error(kBusy, path_ +
                              " (another user's listing reads the file itself; compact it when"
                              " that listing has ended)");
    }
    if (Error e = StoreBytes(bytes_before)) return e;
    if (Error e = Exec("VACUUM")) return e;
    if (Error e = Exec("PRAGMA wal_checkpoint(TRUNCATE)")) return e;
    return StoreBytes(bytes_after);
  }
  Error MarkComparingSelections() override {
    if (layout_ != SqliteLayout::kGroups) {
      return Error(kBadViewDefinition,
                   path_ +
                       " keeps format 1 for earlier versions, which cannot read a selection"
                       " that compares values; export it and import it into a new file");
    }
    int64_t version = 0;
    if (Error e = PragmaInt("PRAGMA user_version", &version)) return e;
    if (version >= kSqliteComparingFormat) return Error();
    return Exec(("PRAGMA user_version=" + std::to_string(kSqliteComparingFormat)).c_str());
  }
  Error GetStoreFacts(StoreFacts* facts) override {
    *facts = StoreFacts();
    facts->kind = "SQLite file";
    int64_t version = 0, documents = 0;
    if (Error e = PragmaInt("PRAGMA user_version", &version)) return e;
    if (Error e = PragmaInt("SELECT count(*) FROM documents", &documents)) return e;
    facts->format = static_cast<uint32_t>(version);
    facts->documents = static_cast<uint64_t>(documents);
    return StoreBytes(&facts->bytes);
  }
  Error StoreBytes(uint64_t* bytes) {
    int64_t pages = 0, page_size = 0;
    if (Error e = PragmaInt("PRAGMA page_count", &pages)) return e;
    if (Error e = PragmaInt("PRAGMA page_size", &page_size)) return e;
    *bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
    return Error();
  }

  Error GetMeta(std::string_view name, std::string* value, bool* found) override {
    Statement s(&statements_, kGetMeta);
    if (!s) return s.error();
    BindText(s.get(), 1, name);
    int rc = sqlite3_step(s.get());
    *found = rc == SQLITE_ROW;
    if (*found) value->assign(ColumnBlob(s.get(), 0));
    return Done(rc);
  }
  Error SetMeta(std::string_view name, std::string_view value) override {
    Statement s(&statements_, kSetMeta);
    if (!s) return s.error();
    BindText(s.get(), 1, name);
    BindBlob(s.get(), 2, value);
    return Done(sqlite3_step(s.get()));
  }

  Error DeleteMeta(std::string_view name) override {
    Statement s(&statements_, kDeleteMeta);
    if (!s) return s.error();
    BindText(s.get(), 1, name);
    return Done(sqlite3_step(s.get()));
  }

  Error GetDocument(uint32_t id, std::string* stored, bool* found) override {
    Statement s(&statements_, kGetDocument);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    int rc = sqlite3_step(s.get());
    *found = rc == SQLITE_ROW;
    if (*found) stored->assign(ColumnBlob(s.get(), 0));
    return Done(rc);
  }
  Error PutDocument(uint32_t id, std::string_view stored) override {
    documents_changed_ = true;
    Statement s(&statements_, kPutDocument);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    BindBlob(s.get(), 2, stored);
    return Done(sqlite3_step(s.get()));
  }
  Error PutDocuments(
      const std::function<bool(uint32_t* id, std::string_view* stored)>& next) override {
    documents_changed_ = true;
    if (int rc = document_feed_.Register(db_); rc != SQLITE_OK) return Fail(rc);
    Statement s(&statements_, kPutDocumentsFromFeed);
    if (!s) return s.error();
    document_feed_.Set(&next);
    int rc = sqlite3_step(s.get());
    document_feed_.Set(nullptr);
    return Done(rc);
  }
  Error DeleteDocument(uint32_t id, bool* found) override {
    documents_changed_ = true;
    Statement s(&statements_, kDeleteDocument);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    int rc = sqlite3_step(s.get());
    *found = rc == SQLITE_DONE && sqlite3_changes(db_) > 0;
    return Done(rc);
  }
  Error DeleteAllDocuments(uint64_t* count) override {
    documents_changed_ = true;
    Statement s(&statements_, kDeleteAllDocuments);
    if (!s) return s.error();
    int rc = sqlite3_step(s.get());
    *count = rc == SQLITE_DONE ? static_cast<uint64_t>(sqlite3_changes64(db_)) : 0;
    return Done(rc);
  }
  Error MaxDocumentId(uint32_t* id) override {
    Statement s(&statements_, kMaxDocument);
    if (!s) return s.error();
    int rc = sqlite3_step(s.get());
    *id = rc == SQLITE_ROW ? static_cast<uint32_t>(sqlite3_column_int64(s.get(), 0)) : 0;
    return Done(rc);
  }
  Error ScanDocuments(
      const std::function<Error(uint32_t id, std::string_view stored)>& visit) override {
    bool scanned = false;
    if (Error e = ScanOnReaders(visit, &scanned); e || scanned) return e;
    // Its own statement: a visitor may write to other tables through this connection.
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, kStatementText[kScanDocuments], -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return Fail(rc);
    Error result;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      result = visit(static_cast<uint32_t>(sqlite3_column_int64(stmt, 0)), ColumnBlob(stmt, 1));
      if (result) break;
    }
    if (!result && rc != SQLITE_DONE) result = Fail(rc);
    sqlite3_finalize(stmt);
    return result;
  }

  Error ListViews(std::vector<StoredView>* views) override {
    views->clear();
    Statement s(&statements_, kListViews);
    if (!s) return s.error();
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      views->push_back({static_cast<uint32_t>(sqlite3_column_int64(s.get(), 0)),
                        std::string(ColumnBlob(s.get(), 1))});
    }
    return Done(rc);
  }
  Error PutView(uint32_t id, std::string_view record) override {
    Statement s(&statements_, kPutView);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    BindBlob(s.get(), 2, record);
    return Done(sqlite3_step(s.get()));
  }
  Error DeleteView(uint32_t id, bool* found) override {
    Statement s(&statements_, kDeleteView);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    int rc = sqlite3_step(s.get());
    *found = rc == SQLITE_DONE && sqlite3_changes(db_) > 0;
    return Done(rc);
  }
  Error GetViewEntryCount(uint32_t id, uint64_t* count, bool* found) override {
    Statement s(&statements_, kGetViewCount);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    int rc = sqlite3_step(s.get());
    *found = rc == SQLITE_ROW;
    *count = *found ? static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0)) : 0;
    return Done(rc);
  }
  Error AddViewEntryCount(uint32_t id, int64_t delta) override {
    Statement s(&statements_, kAddViewCount);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    sqlite3_bind_int64(s.get(), 2, delta);
    return Done(sqlite3_step(s.get()));
  }
  Error SetViewEntryCount(uint32_t id, uint64_t count) override {
    Statement s(&statements_, kSetViewCount);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    sqlite3_bind_int64(s.get(), 2, static_cast<int64_t>(count));
    return Done(sqlite3_step(s.get()));
  }

  Error GetEntry(uint32_t view, std::string_view key, EntryRow* row, bool* found) override {
    return index_->Get(view, key, row, found);
  }
  Error InsertEntry(uint32_t view, const EntryRow& row) override {
    return index_->Insert(view, row);
  }
  Error InsertEntries(uint32_t view, const std::function<bool(EntryRow* row)>& next) override {
    return index_->InsertRun(view, next);
  }
  Error SetEntryRefs(uint32_t view, std::string_view key, uint32_t refs) override {
    return index_->SetRefs(view, key, refs);
  }
  Error DeleteEntry(uint32_t view, std::string_view key) override {
    return index_->Delete(view, key);
  }
  Error DeleteViewEntries(uint32_t view) override { return index_->DeleteView(view); }
  Error ApplyEntryChanges(uint32_t view, const EntryChanges& changes) override {
    return index_->ApplyChanges(view, changes);
  }
  Error OpenEntryCursor(uint32_t view, const std::string* after,
                        std::unique_ptr<EntryCursor>* cursor) override {
    return index_->OpenCursor(view, after, cursor);
  }

 private:
  // A step keeps no system error of its own until its statement is reset, so errno is taken
  // before anything else can change it.
  Error Fail(int rc) {
    const int os_error = errno;
    Error e = FromSqlite(rc, path_, db_, os_error);
    // A writer that cannot write says why: the file system, the file, a file beside it, the
    // folder.
    if (writable_ && e.code() == kReadOnly) e = Error(kReadOnly, path_ + WhyNotWritable(file_));
    return e;
  }
  Error Done(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE ? Error() : Fail(rc); }
  Error Run(StatementId id) {
    Statement s(&statements_, id);
    if (!s) return s.error();
    return Done(sqlite3_step(s.get()));
  }

  // ScanDocuments on read connections of their own, when they see the documents as this one
  // does: inside this connection's write to a published store (in WAL mode: its readers read
  // beside it), which holds the write lock, so that no commit comes between, and which has
  // changed no document. *scanned stays false when the scan is left to this connection.
  Error ScanOnReaders(const std::function<Error(uint32_t id, std::string_view stored)>& visit,
                      bool* scanned);

  static void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  }

  // Finalizes every statement and closes the connection; nothing can be called after it.
  void Close() {
    if (db_ == nullptr) return;
    if (in_write_ || in_read_) IgnoreError(Run(kRollbackStmt));
    in_write_ = in_read_ = false;
    statements_.FinalizeAll();
    CloseConnection(db_);
    db_ = nullptr;
    pacer_.reset();
  }

  sqlite3* db_;
  std::string path_;
  std::string file_;
  bool writable_;
  int writer_wait_ms_ = 0;
  bool in_write_ = false;
  bool in_read_ = false;
  ReadAccess access_ = ReadAccess::kPlain;  // how a reader's connections open the file
  GuardLock guard_;                         // held shared for ReadAccess::kImmutable
  bool unpublished_ = false;
  bool building_ = false;           // unpublished and written without the WAL
  bool documents_changed_ = false;  // by the write under way
  size_t scan_lanes_ = 0;
  bool shares_texts_ = false;
  StatementCache statements_{db_, &path_};
  SqliteFeed<DocumentFeedRow> document_feed_;
  SqliteLayout layout_ = SqliteLayout::kRows;
  // Registers functions and tables on the connection: it must outlive Close.
  std::unique_ptr<IndexLayout> index_;
  std::unique_ptr<WritebackPacer> pacer_;  // a writer's, of a published store
};

// Stepping through the documents was most of an index build's calling thread while the pool
// computed entries; on a machine with cores to spare it reads on a few threads at once, and with
// few cores, where the other threads' work is the bound, on this one.
Error SqliteBackend::ScanOnReaders(
    const std::function<Error(uint32_t id, std::string_view stored)>& visit, bool* scanned) {
  *scanned = false;
  const size_t count =
      scan_lanes_ > 0 ? scan_lanes_ : std::min<size_t>(3, (util::UsableProcessors() - 1) / 2);
  if (count == 0 || !in_write_ || documents_changed_ || building_ || unpublished_ ||
      sqlite3_txn_state(db_, "main") != SQLITE_TXN_WRITE) {
    return Error();
  }
  uint32_t last = 0;
  if (Error e = MaxDocumentId(&last)) return e;
  if (last == 0) return Error();
  int64_t first = 0;
  if (Error e = PragmaInt("SELECT min(id) FROM documents", &first)) return e;
  // Below a few stripes' worth the threads would cost more than they save.
  if (last - static_cast<uint32_t>(first) < 16384) return Error();
  std::vector<sqlite3*> readers;
  Error e;
  for (size_t i = 0; i < count && !e; ++i) {
    sqlite3* db = nullptr;
    if ((e = OpenReadOnly(file_, path_, access_, &db))) break;
    readers.push_back(db);
    sqlite3_busy_timeout(db, kReaderWaitMs);
    const int rc =
        sqlite3_exec(db, "PRAGMA cache_size=-2048; BEGIN DEFERRED", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) e = FromSqlite(rc, path_, db);
  }
  if (!e) {
    *scanned = true;
    e = ScanDocumentsOnReaders(readers, static_cast<uint32_t>(first), last, path_, visit);
  }
  for (sqlite3* db : readers) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    CloseConnection(db);
  }
  return e;
}

Error SqliteBackend::OpenReadConnection(std::unique_ptr<Backend>* out) {
  return OpenReadConnection(0, out);
}

Error SqliteBackend::OpenReadConnection(int cache_kib, std::unique_ptr<Backend>* out) {
  // A reader beside a writer needs the WAL; a store being made switches to it for good.
  if (building_ && !in_write_) {
    if (Error e = EndBuilding()) return e;
  }
  sqlite3* db = nullptr;
  if (Error e = OpenReadOnly(file_, path_, access_, &db)) return e;
  auto backend = std::make_unique<SqliteBackend>(db, path_, file_, false);
  backend->access_ = access_;
  backend->SetLayout(layout_);
  backend->SetSharesTexts(shares_texts_);
  if (Error e = backend->Configure(cache_kib)) return e;
  *out = std::move(backend);
  return Error();
}

// The group's connections begin their reads while no writer can commit, each reading once, which
// fixes its snapshot. No group when writers cannot be paused at once (sqlite_opening.h), nor for a
// store not yet published or a connection inside its own write.
Error SqliteBackend::OpenReadGroup(size_t count, std::vector<std::unique_ptr<Backend>>* out) {
  out->clear();
  if (count == 0 || !MayPauseWriters(access_) || unpublished_ || in_write_) return Error();
  WriterPause pause;
  if (!pause.Take(file_, path_)) return Error();
  std::vector<std::unique_ptr<Backend>> group;
  for (size_t i = 0; i < count; ++i) {
    // Each walks stretches of one index in order, which needs little more than the path to
    // the leaf it reads.
    std::unique_ptr<Backend> connection;
    if (OpenReadConnection(kGroupCacheKib, &connection) || connection->BeginRead()) break;
    group.push_back(std::move(connection));
  }
  if (group.size() == count) *out = std::move(group);
  return Error();
}

Error OpenWriter(const std::string& path, const Options& options, std::unique_ptr<Backend>* out) {
  sqlite3* db = nullptr;
  GuardLock guard;
  bool readers = false;
  if (Error e = OpenWriterConnection(path, &db, &guard, &readers)) return e;
  auto backend = std::make_unique<SqliteBackend>(db, path, path, true);
  backend->SetWriterWait(options.writer_wait);
  backend->SetScanLanes(options.document_scan_lanes);
  // Verify before Configure: switching the journal mode is a write, which makes the WAL files.
  if (Error e = backend->Verify()) return e;
  if (Error e = backend->Configure()) return e;
  backend->PaceWriteback();
  *out = std::move(backend);
  return Error();
}

Error OpenReader(const std::string& path, std::unique_ptr<Backend>* out) {
  ReadAccess access;
  GuardLock guard;
  if (Error e = ChooseReadAccess(path, &access, &guard)) return e;
  sqlite3* db = nullptr;
  Error e = OpenReadOnly(path, path, access, &db);
  std::unique_ptr<SqliteBackend> backend;
  if (!e) {
    backend = std::make_unique<SqliteBackend>(db, path, path, false);
    backend->SetReadAccess(access, std::move(guard));
    e = backend->Verify();
  }
  if (!e) e = backend->Configure();
  if (e.code() == kCannotOpen || e.code() == kIoError) {
    // A file beside the database that this user cannot read is the usual reason.
    if (std::string why = WhyNotReadable(path); !why.empty()) e = Error(e.code(), path + why);
  }
  if (!e) *out = std::move(backend);
  return e;
}

}  // namespace

Error OpenSqliteBackend(const std::string& path, bool writable, const Options& options,
                        std::unique_ptr<Backend>* out) {
  if (Error e = RecogniseFile(path)) return e;
  return writable ? OpenWriter(path, options, out) : OpenReader(path, out);
}

uint32_t DefaultSqliteFormat() {
  const char* format = std::getenv("VIEWLIST_SQLITE_FORMAT");
  if (format != nullptr && std::string_view(format) == "1") return 1;
  if (format != nullptr && std::string_view(format) == "2") return 2;
  return kSqliteFormatVersion;
}

namespace {

Error CreateInFormat(const std::string& path, uint32_t format, const Options& options,
                     std::unique_ptr<Backend>* out) {
  const SqliteLayout layout = format == 1 ? SqliteLayout::kRows : SqliteLayout::kGroups;
  std::string file;
  if (Error e = ClaimPrivateName(path, &file)) return e;
  sqlite3* db = nullptr;
  if (Error e = OpenConnection(file, path, SQLITE_OPEN_READWRITE, &db)) {
    RemoveWithSideFiles(file);
    return e;
  }
  // From here the backend removes the private file unless it is published.
  auto backend = std::make_unique<SqliteBackend>(db, path, file, true);
  backend->SetUnpublished();
  backend->SetWriterWait(options.writer_wait);
  backend->SetLayout(layout);
  backend->SetSharesTexts(format >= kSqliteSharedTextsFormat);
  std::string setup = "PRAGMA page_size=32768;BEGIN;" + std::string(kSchema) +
                      backend->index().Schema() +
                      "PRAGMA application_id=" + std::to_string(kSqliteApplicationId) +
                      ";PRAGMA user_version=" + std::to_string(format) + ";COMMIT;";
  if (Error e = backend->Exec(setup.c_str())) return e;
  if (Error e = backend->Configure()) return e;
  // Until it is published, no other process can see the store, and a failed or killed write
  // leaves only a private file that is removed or safe to delete: so its writes go straight into
  // the file, with the rollback journal in memory, instead of into the WAL and then again into
  // the file. Publish puts it in WAL mode and syncs it before it appears at its path.
  if (Error e = backend->SetBuilding()) return e;
  *out = std::move(backend);
  return Error();
}

}  // namespace

Error CreateSqliteBackend(const std::string& path, const Options& options,
                          std::unique_ptr<Backend>* out) {
  return CreateInFormat(path, DefaultSqliteFormat(), options, out);
}

Error CreateSqliteBackend(const std::string& path, SqliteLayout layout, const Options& options,
                          std::unique_ptr<Backend>* out) {
  return CreateInFormat(path, layout == SqliteLayout::kRows ? 1 : kSqliteFormatVersion, options,
                        out);
}

}  // namespace store
