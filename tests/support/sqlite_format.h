// For tests of databases in the SQLite formats that earlier versions made and read: while one of
// these lives, every SQLite database that this process or a child it starts makes is made in that
// format (1: one table row per index row; 2: grouped index rows, documents standing alone).
#pragma once

#include <stdlib.h>

namespace testing_support {

class SqliteFormatScope {
 public:
  explicit SqliteFormatScope(const char* format) { ::setenv("VIEWLIST_SQLITE_FORMAT", format, 1); }
  ~SqliteFormatScope() { ::unsetenv("VIEWLIST_SQLITE_FORMAT"); }
  SqliteFormatScope(const SqliteFormatScope&) = delete;
  SqliteFormatScope& operator=(const SqliteFormatScope&) = delete;
};

class RowsFormatScope : public SqliteFormatScope {
 public:
  RowsFormatScope() : SqliteFormatScope("1") {}
};

}  // namespace testing_support
