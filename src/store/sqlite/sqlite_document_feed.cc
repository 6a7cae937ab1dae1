/*
 * Lets SQLite pull documents out of a C++ generator as the rows of a virtual table. Register hands
 * the feed to SQLite as the module's user pointer, and Connect and Open pass it on to the table
 * and the cursor. A scan then runs Filter, Eof, ColumnValue and Next; Filter and Next both fetch
 * through Advance, which looks up the feed's generator anew for each row, so clearing it ends a
 * running scan.
 */
#include "store/sqlite/sqlite_document_feed.h"

#include <new>

namespace store {
namespace {

struct FeedTable {
  sqlite3_vtab base;
  SqliteDocumentFeed* feed;
};

// SQLite sees only base, which must stay the first member for the casts back to hold. stored
// borrows the generator's bytes, good until its next call.
struct FeedCursor {
  sqlite3_vtab_cursor base;
  SqliteDocumentFeed* feed;
  uint32_t id = 0;
  std::string_view stored;
  sqlite3_int64 rowid = 0;
  bool eof = true;
};

enum Column { kId, kBody };

int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(id INTEGER, body BLOB)");
  if (rc != SQLITE_OK) return rc;
  auto* table = new (std::nothrow) FeedTable{};
  if (table == nullptr) return SQLITE_NOMEM;
  table->feed = static_cast<SqliteDocumentFeed*>(aux);
  *out = &table->base;
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* table) {
  delete reinterpret_cast<FeedTable*>(table);
  return SQLITE_OK;
}

// Claims no constraint, so Filter gets no arguments and SQLite tests any WHERE condition itself.
int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 1e6;
  return SQLITE_OK;
}

int Open(sqlite3_vtab* table, sqlite3_vtab_cursor** out) {
  auto* cursor = new (std::nothrow) FeedCursor{};
  if (cursor == nullptr) return SQLITE_NOMEM;
  cursor->feed = reinterpret_cast<FeedTable*>(table)->feed;
  *out = &cursor->base;
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
  delete reinterpret_cast<FeedCursor*>(cursor);
  return SQLITE_OK;
}

// No exception may unwind through SQLite.
int Advance(FeedCursor* cursor) {
  const SqliteDocumentFeed::Next* next = cursor->feed->next();
  if (next == nullptr) {
    cursor->eof = true;
    return SQLITE_OK;
  }
  try {
    cursor->eof = !(*next)(&cursor->id, &cursor->stored);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    return SQLITE_ERROR;
  }
  ++cursor->rowid;
  return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
  auto* cursor = reinterpret_cast<FeedCursor*>(base);
  // Only the row number restarts; nothing rewinds the generator, so a second scan draws on from
  // wherever it stands.
  cursor->rowid = 0;
  return Advance(cursor);
}

int Next(sqlite3_vtab_cursor* base) { return Advance(reinterpret_cast<FeedCursor*>(base)); }

int Eof(sqlite3_vtab_cursor* base) { return reinterpret_cast<FeedCursor*>(base)->eof ? 1 : 0; }

int ColumnValue(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  const auto* cursor = reinterpret_cast<FeedCursor*>(base);
  switch (column) {
    case kId:
      sqlite3_result_int64(context, cursor->id);
      break;
    case kBody:  // SQLite takes a copy: the generator may reuse the bytes for its next document
      // An empty view may have a null data pointer, which SQLite would turn into NULL instead of a
      // zero-length blob.
      sqlite3_result_blob64(context, cursor->stored.empty() ? "" : cursor->stored.data(),
                            cursor->stored.size(), SQLITE_TRANSIENT);
      break;
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = reinterpret_cast<FeedCursor*>(base)->rowid;
  return SQLITE_OK;
}

sqlite3_module MakeModule() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only: there is no CREATE VIRTUAL TABLE for it
  m.xConnect = Connect;
  m.xBestIndex = BestIndex;
  m.xDisconnect = Disconnect;
  m.xDestroy = Disconnect;
  m.xOpen = Open;
  m.xClose = Close;
  m.xFilter = Filter;
  m.xNext = Next;
  m.xEof = Eof;
  m.xColumn = ColumnValue;
  m.xRowid = Rowid;
  return m;
}

const sqlite3_module kModule = MakeModule();

}  // namespace

// SQLite keeps the pointer to kModule, hence its static lifetime; the null destructor leaves
// ownership of the feed with the caller.
int SqliteDocumentFeed::Register(sqlite3* db) {
  return sqlite3_create_module_v2(db, "engine_document_feed", &kModule, this, nullptr);
}

}  // namespace store
