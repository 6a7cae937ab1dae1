// An eponymous virtual table, engine_document_feed, that yields the documents of a C++
// generator: many new documents go in through one INSERT ... SELECT instead of one statement
// each. Part of the SQLite backend; nothing else sees it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace store {

class SqliteDocumentFeed {
 public:
  // Sets the next document and returns true, or returns false at the end. The stored bytes stay
  // valid only until the next call.
  using Next = std::function<bool(uint32_t* id, std::string_view* stored)>;

  // Makes the table known to `db`; the feed must outlive the connection.
  int Register(sqlite3* db);
  // The generator that statements reading the table draw from; null when none is running.
  void Set(const Next* next) { next_ = next; }
  const Next* next() const { return next_; }

 private:
  const Next* next_ = nullptr;
};

}  // namespace store
