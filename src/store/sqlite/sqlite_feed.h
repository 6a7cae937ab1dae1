// Eponymous virtual tables that yield the rows of a C++ generator, so that a whole run of rows
// goes in through one INSERT ... SELECT, which SQLite writes far faster than one statement per
// row: engine_row_feed for index rows, engine_document_feed for documents. Part of the SQLite
// backend; nothing else sees it.
//
// SqliteFeed<Row> is the table's plumbing; a Row says what one row of it is:
//   using Source = the generator's type; static constexpr char kName[], kSchema[];
//   bool Fill(const Source&): takes the next row from the generator, false at the end;
//   void Result(sqlite3_context*, int column) const: hands SQLite a column of the current row.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "store/backend/backend.h"
#include "store/backend/stored_entry.h"

namespace store {

template <typename Row>
class SqliteFeed {
 public:
  using Source = typename Row::Source;

  // Makes the table known to `db` once; the feed must outlive the connection.
  int Register(sqlite3* db) {
    if (registered_) return SQLITE_OK;
    const int rc = sqlite3_create_module_v2(db, Row::kName, &kModule, this, nullptr);
    registered_ = rc == SQLITE_OK;
    return rc;
  }
  // The generator that statements reading the table draw from; null when none is running.
  void Set(const Source* source) { source_ = source; }

 private:
  struct Table {
    sqlite3_vtab base;
    SqliteFeed* feed;
  };
  struct Cursor {
    sqlite3_vtab_cursor base;
    SqliteFeed* feed;
    Row row;
    sqlite3_int64 rowid = 0;
    bool eof = true;
  };

  static int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
    if (int rc = sqlite3_declare_vtab(db, Row::kSchema); rc != SQLITE_OK) return rc;
    auto* table = new (std::nothrow) Table{};
    if (table == nullptr) return SQLITE_NOMEM;
    table->feed = static_cast<SqliteFeed*>(aux);
    *out = &table->base;
    return SQLITE_OK;
  }
  static int Disconnect(sqlite3_vtab* table) {
    delete reinterpret_cast<Table*>(table);
    return SQLITE_OK;
  }
  static int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    info->estimatedCost = 1e6;
    return SQLITE_OK;
  }
  static int Open(sqlite3_vtab* table, sqlite3_vtab_cursor** out) {
    auto* cursor = new (std::nothrow) Cursor{};
    if (cursor == nullptr) return SQLITE_NOMEM;
    cursor->feed = reinterpret_cast<Table*>(table)->feed;
    *out = &cursor->base;
    return SQLITE_OK;
  }
  static int Close(sqlite3_vtab_cursor* cursor) {
    delete reinterpret_cast<Cursor*>(cursor);
    return SQLITE_OK;
  }
  // No exception may unwind through SQLite.
  static int Advance(Cursor* cursor) {
    const Source* source = cursor->feed->source_;
    if (source == nullptr) {
      cursor->eof = true;
      return SQLITE_OK;
    }
    try {
      cursor->eof = !cursor->row.Fill(*source);
    } catch (const std::bad_alloc&) {
      return SQLITE_NOMEM;
    } catch (...) {
      return SQLITE_ERROR;
    }
    ++cursor->rowid;
    return SQLITE_OK;
  }
  static int Filter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
    auto* cursor = reinterpret_cast<Cursor*>(base);
    cursor->rowid = 0;
    return Advance(cursor);
  }
  static int Next(sqlite3_vtab_cursor* base) { return Advance(reinterpret_cast<Cursor*>(base)); }
  static int Eof(sqlite3_vtab_cursor* base) { return reinterpret_cast<Cursor*>(base)->eof ? 1 : 0; }
  static int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
    reinterpret_cast<const Cursor*>(base)->row.Result(context, column);
    return SQLITE_OK;
  }
  static int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
    *rowid = reinterpret_cast<Cursor*>(base)->rowid;
    return SQLITE_OK;
  }
  static sqlite3_module MakeModule() {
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
    m.xColumn = Column;
    m.xRowid = Rowid;
    return m;
  }
  static inline const sqlite3_module kModule = MakeModule();

  const Source* source_ = nullptr;
  bool registered_ = false;
};

// SQLite takes a copy: the generator may reuse the bytes for its next row. A zero-length blob is
// still a blob, not NULL.
inline void FeedBlob(sqlite3_context* context, std::string_view bytes) {
  sqlite3_result_blob64(context, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// A row of engine_row_feed: an index row with its stored payload.
struct IndexFeedRow {
  using Source = std::function<bool(EntryRow* row)>;
  static constexpr char kName[] = "engine_row_feed";
  static constexpr char kSchema[] = "CREATE TABLE x(key BLOB, entry BLOB, refs INTEGER)";

  EntryRow row;
  std::string entry;  // the row's stored payload, rebuilt for every row

  bool Fill(const Source& next) {
    if (!next(&row)) return false;
    PackStoredEntry(row, &entry);
    return true;
  }
  void Result(sqlite3_context* context, int column) const {
    switch (column) {
      case 0:
        FeedBlob(context, row.key);
        break;
      case 1:
        FeedBlob(context, entry);
        break;
      case 2:
        sqlite3_result_int64(context, row.refs);
        break;
    }
  }
};

// A row of engine_document_feed: a document's number and stored form.
struct DocumentFeedRow {
  using Source = std::function<bool(uint32_t* id, std::string_view* stored)>;
  static constexpr char kName[] = "engine_document_feed";
  static constexpr char kSchema[] = "CREATE TABLE x(id INTEGER, body BLOB)";

  uint32_t id = 0;
  std::string_view stored;

  bool Fill(const Source& next) { return next(&id, &stored); }
  void Result(sqlite3_context* context, int column) const {
    switch (column) {
      case 0:
        sqlite3_result_int64(context, id);
        break;
      case 1:
        FeedBlob(context, stored);
        break;
    }
  }
};

}  // namespace store
