// For tests of databases in the SQLite layout of one table row per index row (format 1), which
// stores made before the grouped layout keep: while one of these lives, every SQLite database
// that this process or a child it starts makes is made in that layout.
#pragma once

#include <stdlib.h>

namespace testing_support {

class RowsFormatScope {
 public:
  RowsFormatScope() { ::setenv("VIEWLIST_SQLITE_FORMAT", "1", 1); }
  ~RowsFormatScope() { ::unsetenv("VIEWLIST_SQLITE_FORMAT"); }
  RowsFormatScope(const RowsFormatScope&) = delete;
  RowsFormatScope& operator=(const RowsFormatScope&) = delete;
};

}  // namespace testing_support
