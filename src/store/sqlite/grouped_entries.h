// A view index stored in groups (entry_group.h), format 2: the row-level Backend calls on index
// rows for a store in the grouped layout, and the cursor that walks groups in key order. A run
// into an empty view is packed into full groups. The single-row writes of a transaction are held
// back, in key order, seen by the calls that follow (a new row's key is checked against the
// stored ones only when it is stored), and each group they touch is read and rewritten once when
// they are stored (before the commit, or once many are held); a run into a view with rows goes in
// together with that view's held writes, so that a group both touch is rewritten once for all of
// them. A rewrite splits a group grown too big, drops an empty one and merges one that deletes
// left small into the next. Part of the SQLite backend: one per connection, used by one thread at
// a time, borrowing the connection and its statement cache.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/sqlite/entry_group.h"
#include "store/sqlite/index_layout.h"
#include "store/sqlite/sqlite_statements.h"

namespace store {

class GroupQueue;

class GroupedEntries final : public IndexLayout {
 public:
  // `fail` turns an SQLite result code into the connection's error; failures name `*path`.
  GroupedEntries(sqlite3* db, StatementCache* statements, const std::string* path,
                 std::function<Error(int)> fail)
      : db_(db), statements_(statements), path_(path), fail_(std::move(fail)) {}

  const char* Schema() const override { return kGroupsSchema; }
  // A grouped index is a fraction of the size of one row per index row, its b-tree shallower.
  int ReaderCacheKib() const override { return 1024; }

  Error Get(uint32_t view, std::string_view key, EntryRow* row, bool* found) override;
  Error Insert(uint32_t view, const EntryRow& row) override;
  Error InsertRun(uint32_t view, const std::function<bool(EntryRow* row)>& next) override;
  Error SetRefs(uint32_t view, std::string_view key, uint32_t refs) override;
  Error Delete(uint32_t view, std::string_view key) override;
  Error DeleteView(uint32_t view) override;
  // Held as the single-row writes are; an inserted key is checked against the stored rows only
  // when the group that would hold it is rewritten, and the write fails then.
  Error ApplyChanges(uint32_t view, const EntryChanges& changes) override;
  Error OpenCursor(uint32_t view, const std::string* after,
                   std::unique_ptr<EntryCursor>* cursor) override;
  Error Flush() override;
  void Discard() override;

 private:
  // The group holding `key`, the one whose first key is the greatest at or before it; with
  // `or_first`, the view's first group when the key comes before them all. *found false when
  // there is none; *before_all (when given) true when it is the first group, found so.
  Error Find(uint32_t view, std::string_view key, bool or_first, bool* found,
             bool* before_all = nullptr);
  // Reads the group a statement stands on: its first key, and its rows when `rows` is given.
  Error Read(sqlite3_stmt* stmt, std::string* first, std::vector<OwnedRow>* rows);
  // Steps `id`, a statement over (view, key) that yields at most one group, and reads that group
  // as Read does, or opens `reader` on it when given instead of `rows`; *found false when there
  // is none.
  Error LookUp(StatementId id, uint32_t view, std::string_view key, std::string* first,
               std::vector<OwnedRow>* rows, bool* found, GroupReader* reader = nullptr);
  // Stores rows_ in place of the group that began at first_: gone when empty, in several when too
  // big, which `queue` compresses and puts in the table.
  Error Store(uint32_t view, GroupQueue* queue);
  Error Put(uint32_t view, std::string_view first_key, std::string_view blob);
  Error Remove(uint32_t view, std::string_view first_key);
  Error PackRun(uint32_t view, const std::function<bool(EntryRow* row)>& next);
  // A row written and not yet stored: the row to store, or none (deleted). A `fresh` row was
  // inserted as new: its key must not be stored, which is checked when it is.
  struct HeldRow {
    bool deleted = false;
    bool fresh = false;
    OwnedRow row;
  };
  using HeldRows = std::map<std::string, HeldRow, std::less<>>;
  class RunRows;
  // The held row of `key`, or null.
  HeldRow* FindHeld(uint32_t view, std::string_view key);
  // Holds `row` for `key`, or its deletion when null; stores everything held past a bound.
  Error Hold(uint32_t view, std::string_view key, const EntryRow* row, bool fresh);
  // Holds `row` as a new row: kDamaged when its key is held, or stored and `check_stored`.
  Error HoldNew(uint32_t view, const EntryRow& row, bool check_stored);
  // The stored row of `key`, as Get gives it.
  Error GetStored(uint32_t view, std::string_view key, EntryRow* row, bool* found);
  // Stores the held rows of one view and the rows of `run` (when given), which come after them:
  // each group they fall in is read, changed and stored once. `keep_held`: the held rows stay as
  // they are (should the store fail and be undone) rather than be moved into the groups.
  Error StoreChanges(uint32_t view, HeldRows* held, RunRows* run, bool keep_held);
  // Merges into rows_ the held rows from *from until `to` and the run's rows before `bound` (all
  // when null), in key order, stopping once the group holds many rows; *changed when that changed
  // rows_, *shrunk when it took rows out.
  Error Apply(HeldRows::iterator* from, HeldRows::iterator to, RunRows* run,
              const std::string* bound, bool keep_held, bool* changed, bool* shrunk);
  Error Twice() const;
  Error Damaged() const;
  Error Done(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE ? Error() : fail_(rc); }

  sqlite3* db_;
  StatementCache* statements_;
  const std::string* path_;
  std::function<Error(int)> fail_;
  std::string first_;                  // the first key of the group loaded
  std::vector<OwnedRow> rows_;         // its rows
  GroupReader decoder_;                // decodes the groups a write changes
  std::vector<OwnedRow> merged_;       // the rows of a group being changed, merged
  GroupReader reader_;                 // the group a Get read, which its row points into
  std::map<uint32_t, HeldRows> held_;  // by view
  size_t held_bytes_ = 0;              // about what held_ takes, for its bound
};

}  // namespace store
