#include "store/sqlite/index_layout.h"

#include "store/sqlite/grouped_entries.h"
#include "store/sqlite/row_entries.h"

namespace store {

std::unique_ptr<IndexLayout> MakeIndexLayout(SqliteLayout layout, sqlite3* db,
                                             StatementCache* statements, const std::string* path,
                                             std::function<Error(int)> fail) {
  if (layout == SqliteLayout::kGroups) {
    return std::make_unique<GroupedEntries>(db, statements, path, std::move(fail));
  }
  return std::make_unique<RowEntries>(db, statements, path, std::move(fail));
}

}  // namespace store
