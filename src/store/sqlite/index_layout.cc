/*
 * Applies a batch of index changes through a layout's own row calls, and picks the concrete layout
 * for a connection.
 */
#include "store/sqlite/index_layout.h"

#include "store/sqlite/grouped_entries.h"
#include "store/sqlite/row_entries.h"

namespace store {

Error IndexLayout::ApplyChanges(uint32_t view, const EntryChanges& changes) {
  // Deletes go first, so a key both deleted and inserted in one batch does not meet its old row.
  // The first error stops the batch with the earlier changes already made.
  for (std::string_view key : changes.deleted) {
    if (Error e = Delete(view, key)) return e;
  }
  for (const EntryRow& row : changes.inserted) {
    if (Error e = Insert(view, row)) return e;
  }
  for (const auto& [key, refs] : changes.refs) {
    if (Error e = SetRefs(view, key, refs)) return e;
  }
  return Error();
}

std::unique_ptr<IndexLayout> MakeIndexLayout(SqliteLayout layout, sqlite3* db,
                                             StatementCache* statements, const std::string* path,
                                             std::function<Error(int)> fail) {
  if (layout == SqliteLayout::kGroups) {
    return std::make_unique<GroupedEntries>(db, statements, path, std::move(fail));
  }
  return std::make_unique<RowEntries>(db, statements, path, std::move(fail));
}

}  // namespace store
