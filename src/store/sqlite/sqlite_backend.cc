#include "store/sqlite/sqlite_backend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "store/backend/stored_entry.h"
#include "store/sqlite/grouped_entries.h"
#include "store/sqlite/sqlite_entry_cursor.h"
#include "store/sqlite/sqlite_feed.h"
#include "store/sqlite/sqlite_files.h"
#include "store/sqlite/sqlite_statements.h"
#include "store/sqlite/sqlite_status.h"

namespace store {
namespace {

constexpr int kBusyTimeoutMs = 5000;
// The page cache of each connection of a read group (OpenReadGroup).
constexpr int kGroupCacheKib = 256;

class SqliteBackend final : public Backend {
 public:
  // `file` is the file opened; failures name `path`, the database's location, which differs
  // from it only for a new store not yet published.
  SqliteBackend(sqlite3* db, std::string path, std::string file, bool writable)
      : db_(db), path_(std::move(path)), file_(std::move(file)), writable_(writable) {}
  // How a reader opened the file (see OpenSqliteBackend), so that its read connections open it
  // alike; an immutable one keeps `guard` held until it closes.
  void SetImmutable(GuardLock guard) {
    immutable_ = true;
    guard_ = std::move(guard);
  }
  void SetReadOnlyIndex() { readonly_index_ = true; }
  void SetGrouped(bool grouped) { grouped_ = grouped; }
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
    // a small cache keeps a listing's memory low and its pages hot in the processor's caches. A
    // grouped index is a fraction of the size, its b-tree shallower.
    if (cache_kib == 0) cache_kib = writable_ ? 65536 : grouped_ ? 1024 : 2048;
    if (Error e = Exec(("PRAGMA cache_size=-" + std::to_string(cache_kib)).c_str())) return e;
    if (writable_) {
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
      if (Error e = Exec("PRAGMA journal_mode=WAL")) return e;
      if (Error e = Exec("PRAGMA synchronous=NORMAL")) return e;
      // A kept WAL is cut back to nothing when the last writer closes, and to this size at a
      // restart after a checkpoint.
      if (Error e = Exec("PRAGMA journal_size_limit=67108864")) return e;
    } else {
      // A reader waits only while a writer briefly holds the WAL index, never for a transaction.
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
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
    grouped_ = version >= static_cast<int64_t>(SqliteLayout::kGroups);
    return Error();
  }

  Error BeginWrite() override {
    if (!writable_) return Error(kReadOnly, path_ + " (opened for reading)");
    if (in_write_ || in_read_) return Error(kBusy, path_ + " (a transaction is already open)");
    if (Error e = Run(kBegin)) return e;
    in_write_ = true;
    return Error();
  }
  Error Commit() override {
    if (!in_write_) return Error(kInternal, "commit without a transaction");
    Error e = Run(kCommitStmt);
    if (e) {
      Run(kRollbackStmt);
    }
    in_write_ = false;
    return e;
  }
  void Rollback() override {
    if (!in_write_) return;
    Run(kRollbackStmt);
    in_write_ = false;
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
    Run(kRollbackStmt);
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
    Statement s(&statements_, kPutDocument);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    BindBlob(s.get(), 2, stored);
    return Done(sqlite3_step(s.get()));
  }
  Error PutDocuments(
      const std::function<bool(uint32_t* id, std::string_view* stored)>& next) override {
    if (int rc = document_feed_.Register(db_); rc != SQLITE_OK) return Fail(rc);
    Statement s(&statements_, kPutDocumentsFromFeed);
    if (!s) return s.error();
    document_feed_.Set(&next);
    int rc = sqlite3_step(s.get());
    document_feed_.Set(nullptr);
    return Done(rc);
  }
  Error DeleteDocument(uint32_t id, bool* found) override {
    Statement s(&statements_, kDeleteDocument);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, id);
    int rc = sqlite3_step(s.get());
    *found = rc == SQLITE_DONE && sqlite3_changes(db_) > 0;
    return Done(rc);
  }
  Error DeleteAllDocuments(uint64_t* count) override {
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
    if (grouped_) return groups_.Get(view, key, row, found);
    Statement s(&statements_, kGetEntry);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, view);
    BindBlob(s.get(), 2, key);
    int rc = sqlite3_step(s.get());
    *found = rc == SQLITE_ROW;
    if (*found) {
      // Copied out: the statement is reset when this call returns.
      entry_summary_.assign(ColumnBlob(s.get(), 0));
      row->key = {};
      if (!UnpackStoredEntry(entry_summary_, row)) return Damaged();
      row->refs = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
    }
    return Done(rc);
  }
  Error InsertEntry(uint32_t view, const EntryRow& row) override {
    if (grouped_) return groups_.Insert(view, row);
    Statement s(&statements_, kInsertEntry);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, view);
    BindBlob(s.get(), 2, row.key);
    PackStoredEntry(row, &packed_);
    BindBlob(s.get(), 3, packed_);
    sqlite3_bind_int64(s.get(), 4, row.refs);
    int rc = sqlite3_step(s.get());
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
      return Error(kDamaged, path_ + " (a view index holds an entry twice)");
    }
    return Done(rc);
  }
  Error InsertEntries(uint32_t view, const std::function<bool(EntryRow* row)>& next) override {
    if (grouped_) return groups_.InsertRun(view, next);
    if (int rc = feed_.Register(db_); rc != SQLITE_OK) return Fail(rc);
    Statement s(&statements_, kInsertFromFeed);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, view);
    feed_.Set(&next);
    int rc = sqlite3_step(s.get());
    feed_.Set(nullptr);
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
      return Error(kDamaged, path_ + " (a view index holds an entry twice)");
    }
    return Done(rc);
  }
  Error SetEntryRefs(uint32_t view, std::string_view key, uint32_t refs) override {
    if (grouped_) return groups_.SetRefs(view, key, refs);
    Statement s(&statements_, kSetEntryRefs);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, view);
    BindBlob(s.get(), 2, key);
    sqlite3_bind_int64(s.get(), 3, refs);
    return Done(sqlite3_step(s.get()));
  }
  Error DeleteEntry(uint32_t view, std::string_view key) override {
    if (grouped_) return groups_.Delete(view, key);
    Statement s(&statements_, kDeleteEntry);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, view);
    BindBlob(s.get(), 2, key);
    return Done(sqlite3_step(s.get()));
  }
  Error DeleteViewEntries(uint32_t view) override {
    if (grouped_) return groups_.DeleteView(view);
    Statement s(&statements_, kDeleteViewEntries);
    if (!s) return s.error();
    sqlite3_bind_int64(s.get(), 1, view);
    return Done(sqlite3_step(s.get()));
  }

  Error OpenEntryCursor(uint32_t view, const std::string* after,
                        std::unique_ptr<EntryCursor>* cursor) override;

 private:
  // A step keeps no system error of its own until its statement is reset, so errno is taken
  // before anything else can change it.
  Error Fail(int rc) {
    const int os_error = errno;
    Error e = FromSqlite(rc, path_, db_, os_error);
    // A writer stopped by a file beside the database says which, and whose it is.
    if (writable_ && e.code() == kReadOnly) e = Error(kReadOnly, path_ + UnwritableSideFile(file_));
    return e;
  }
  Error Prepare(const char* sql, sqlite3_stmt** stmt) {
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
    return rc == SQLITE_OK ? Error() : Fail(rc);
  }
  Error Damaged() const { return Error(kDamaged, path_ + " (an index row too short)"); }
  Error Done(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE ? Error() : Fail(rc); }
  Error Run(StatementId id) {
    Statement s(&statements_, id);
    if (!s) return s.error();
    return Done(sqlite3_step(s.get()));
  }

  static void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  }

  // Finalizes every statement and closes the connection; nothing can be called after it.
  void Close() {
    if (db_ == nullptr) return;
    if (in_write_ || in_read_) Run(kRollbackStmt);
    in_write_ = in_read_ = false;
    statements_.FinalizeAll();
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  sqlite3* db_;
  std::string path_;
  std::string file_;
  bool writable_;
  bool in_write_ = false;
  bool in_read_ = false;
  bool immutable_ = false;       // opened without the files beside it (see OpenSqliteBackend)
  bool readonly_index_ = false;  // uses the WAL index beside it without writing it
  GuardLock guard_;              // held shared while immutable_
  bool unpublished_ = false;
  bool building_ = false;  // unpublished and written without the WAL
  StatementCache statements_{db_, &path_};
  std::string entry_summary_;
  std::string packed_;  // the stored form of the row being written
  SqliteFeed<IndexFeedRow> feed_;
  SqliteFeed<DocumentFeedRow> document_feed_;
  bool take_registered_ = false;
  TakeState take_;
  bool grouped_ = false;  // the store keeps its index rows in groups (format 2)
  GroupedEntries groups_{db_, &statements_, &path_, [this](int rc) { return Fail(rc); }};
};

Error SqliteBackend::OpenEntryCursor(uint32_t view, const std::string* after,
                                     std::unique_ptr<EntryCursor>* cursor) {
  if (grouped_) return groups_.OpenCursor(view, after, cursor);
  if (!take_registered_) {
    if (int rc = RegisterTakeRow(db_, &take_); rc != SQLITE_OK) return Fail(rc);
    take_registered_ = true;
  }
  sqlite3_stmt* stmt = nullptr;
  if (Error e =
          Prepare(kStatementText[after == nullptr ? kCursorFromStart : kCursorAfter], &stmt)) {
    return e;
  }
  sqlite3_bind_int64(stmt, 1, view);
  // The cursor outlives the caller's key: SQLite keeps its own copy.
  if (after != nullptr) {
    sqlite3_bind_blob64(stmt, 2, after->empty() ? "" : after->data(), after->size(),
                        SQLITE_TRANSIENT);
  }
  *cursor = std::make_unique<SqliteEntryCursor>(db_, path_, stmt, &take_);
  return Error();
}

// Opens `file` (a path or URI); failures name `path`.
Error OpenConnection(const std::string& file, const std::string& path, int flags, sqlite3** db) {
  *db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = FromSqlite(rc, path, *db);
    sqlite3_close_v2(*db);
    *db = nullptr;
    return e;
  }
  return Error();
}

constexpr char kImmutable[] = "immutable=1";
constexpr char kReadOnlyIndex[] = "readonly_shm=1";

Error SqliteBackend::OpenReadConnection(std::unique_ptr<Backend>* out) {
  return OpenReadConnection(0, out);
}

Error SqliteBackend::OpenReadConnection(int cache_kib, std::unique_ptr<Backend>* out) {
  // A reader beside a writer needs the WAL; a store being made switches to it for good.
  if (building_ && !in_write_) {
    if (Error e = EndBuilding()) return e;
  }
  sqlite3* db = nullptr;
  const int uri = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  if (Error e = immutable_        ? OpenConnection(FileUri(file_, kImmutable), path_, uri, &db)
                : readonly_index_ ? OpenConnection(FileUri(file_, kReadOnlyIndex), path_, uri, &db)
                                  : OpenConnection(file_, path_, SQLITE_OPEN_READONLY, &db)) {
    return e;
  }
  auto backend = std::make_unique<SqliteBackend>(db, path_, file_, false);
  backend->immutable_ = immutable_;
  backend->readonly_index_ = readonly_index_;
  backend->grouped_ = grouped_;
  if (Error e = backend->Configure(cache_kib)) return e;
  *out = std::move(backend);
  return Error();
}

// Debian's SQLite has no snapshot API, so the group's connections begin their reads while no
// writer can commit: a connection of its own takes the write lock (BEGIN IMMEDIATE) without
// waiting, and gives it back, having written nothing, once each connection of the group has
// read once, which fixes its snapshot. A lock that is not free at once (a writer is at work), or
// a file that this process cannot open for writing (a read-only file, folder or medium), gives
// no group; so does a reader that reads the file as immutable or the WAL index without writing
// it (another user's listing), which must not take locks that a writer would wait for.
Error SqliteBackend::OpenReadGroup(size_t count, std::vector<std::unique_ptr<Backend>>* out) {
  out->clear();
  if (count == 0 || immutable_ || readonly_index_ || unpublished_ || in_write_) return Error();
  sqlite3* lock = nullptr;
  if (OpenConnection(file_, path_, SQLITE_OPEN_READWRITE, &lock)) return Error();
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close_v2(db); }
  } closer{lock};
  if (sqlite3_db_readonly(lock, "main") != 0) return Error();
  // It never commits, and leaves the WAL and the file itself as a writer left them.
  int keep = 1;
  sqlite3_file_control(lock, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  sqlite3_db_config(lock, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_busy_timeout(lock, 0);
  if (sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Error();
  }
  std::vector<std::unique_ptr<Backend>> group;
  for (size_t i = 0; i < count; ++i) {
    // Each walks stretches of one index in order, which needs little more than the path to
    // the leaf it reads.
    std::unique_ptr<Backend> connection;
    if (OpenReadConnection(kGroupCacheKib, &connection) || connection->BeginRead()) break;
    group.push_back(std::move(connection));
  }
  sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
  if (group.size() == count) *out = std::move(group);
  return Error();
}

// Opens a writer's connection. It keeps the WAL and the WAL index once made, so that they keep
// the owner and mode SQLite gave them (sqlite_files.h); while a reader holds the guard it leaves
// the file itself as that reader sees it.
Error OpenWriter(const std::string& path, std::unique_ptr<Backend>* out) {
  GuardLock guard;
  bool readers = false;
  if (Error e = guard.TryLockExclusive(path, &readers)) return e;
  sqlite3* db = nullptr;
  if (Error e = OpenConnection(path, path, SQLITE_OPEN_READWRITE, &db)) return e;
  auto backend = std::make_unique<SqliteBackend>(db, path, path, true);
  int keep = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  if (readers) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (Error e = backend->Exec("PRAGMA wal_autocheckpoint=0")) return e;
  }
  // Verify before Configure: switching the journal mode is a write. Either makes the WAL files,
  // after which readers use them and the guard is free again.
  if (Error e = backend->Verify()) return e;
  if (Error e = backend->Configure()) return e;
  *out = std::move(backend);
  return Error();
}

// Opens a reader's connection through the files beside the database as they are, or as
// immutable under the guard when there are none and it may not make them.
Error OpenReader(const std::string& path, std::unique_ptr<Backend>* out) {
  const int uri = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  sqlite3* db = nullptr;
  if (MakesFilesAsOwner(path)) {
    if (Error e = OpenConnection(path, path, SQLITE_OPEN_READONLY, &db)) return e;
    auto backend = std::make_unique<SqliteBackend>(db, path, path, false);
    Error verified = backend->Verify();
    if (!verified) {
      if (Error e = backend->Configure()) return e;
      *out = std::move(backend);
      return Error();
    }
    // kReadOnly: the folder cannot be written, so the files beside it cannot be made.
    if (verified.code() != kReadOnly) return verified;
  }
  std::unique_ptr<SqliteBackend> backend;
  GuardLock guard;
  if (!HasSideFiles(path) && HasNoLog(path)) {
    if (Error e = guard.LockShared(path, kBusyTimeoutMs)) return e;
    // A writer may have made the files meanwhile; then they are the ones to read through.
    if (HasSideFiles(path)) guard = GuardLock();
  }
  if (guard.held()) {
    if (Error e = OpenConnection(FileUri(path, kImmutable), path, uri, &db)) return e;
    backend = std::make_unique<SqliteBackend>(db, path, path, false);
    backend->SetImmutable(std::move(guard));
  } else if (HasSideFiles(path)) {
    if (Error e = OpenConnection(FileUri(path, kReadOnlyIndex), path, uri, &db)) return e;
    backend = std::make_unique<SqliteBackend>(db, path, path, false);
    backend->SetReadOnlyIndex();
  } else {
    return Error(kCannotOpen, path +
                                  " (its -wal file holds changes, and the -shm file beside it,"
                                  " which only a writer of the database can make, is missing)");
  }
  if (Error e = backend->Verify()) return e;
  if (Error e = backend->Configure()) return e;
  *out = std::move(backend);
  return Error();
}

}  // namespace

Error OpenSqliteBackend(const std::string& path, bool writable, std::unique_ptr<Backend>* out) {
  if (Error e = RecogniseFile(path)) return e;
  return writable ? OpenWriter(path, out) : OpenReader(path, out);
}

SqliteLayout DefaultSqliteLayout() {
  const char* format = std::getenv("VIEWLIST_SQLITE_FORMAT");
  return format != nullptr && std::string_view(format) == "1" ? SqliteLayout::kRows
                                                              : SqliteLayout::kGroups;
}

Error CreateSqliteBackend(const std::string& path, std::unique_ptr<Backend>* out) {
  return CreateSqliteBackend(path, DefaultSqliteLayout(), out);
}

Error CreateSqliteBackend(const std::string& path, SqliteLayout layout,
                          std::unique_ptr<Backend>* out) {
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
  const bool grouped = layout == SqliteLayout::kGroups;
  backend->SetGrouped(grouped);
  std::string setup = "PRAGMA page_size=32768;BEGIN;" + std::string(kSchema) +
                      (grouped ? kGroupsSchema : kRowsSchema) +
                      "PRAGMA application_id=" + std::to_string(kSqliteApplicationId) +
                      ";PRAGMA user_version=" + std::to_string(static_cast<int>(layout)) +
                      ";COMMIT;";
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

}  // namespace store
