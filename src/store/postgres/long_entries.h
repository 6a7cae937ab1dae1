// Index rows whose key is longer than the server's B-tree takes in an index row (2,704 bytes in
// all): those of more than kLongKeyBytes live in a table of their own, viewlist.long_entries,
// kept unique by (view_id, SHA-256 of the key) and read sorted by the key itself, beside the
// view's partition, which keeps every other row under its key's own index. A listing merges the
// two (merged_entry_cursor.h), so the order is the keys' bytes' order on either side.
//
// A store made by this version has the table from the start; one made earlier gets it, with the
// grants of viewlist.entries, at its first long key. The first row stored in it raises the store's
// format mark to kPostgresLongKeysFormat, which earlier versions refuse as newer rather than list
// a view without those rows; a store that never holds one keeps its format.
//
// Owned by the backend, one per session; it sends through the backend's Session. Rows of a run
// copied into a partition are held back here (Hold) and copied in once that COPY has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/postgres/session.h"

namespace store {

// Below the B-tree's limit with room for the view's number and the row's own header.
constexpr size_t kLongKeyBytes = 2000;
inline bool IsLongKey(std::string_view key) { return key.size() > kLongKeyBytes; }

class LongEntries {
 public:
  explicit LongEntries(Session* session) : session_(session) {}
  LongEntries(const LongEntries&) = delete;
  LongEntries& operator=(const LongEntries&) = delete;

  // The statements that make the table, for a new store's schema.
  static const char* TableStatements();

  // Whether the table exists; looked up in the catalog until it is known to. It is never dropped,
  // and a table that a read's snapshot does not see holds no row that snapshot sees either.
  Error Exists(bool* exists);
  // Known from the store's tables: a new store has the table; a store whose format mark says
  // long keys has the table and the mark (`marked`).
  void SetKnown(bool marked) {
    exists_ = true;
    marked_ = marked;
  }
  // At the end of a write: a table it made exists from now on, or never did.
  void EndWrite(bool kept);
  // Around a run of rows that a savepoint may undo alone (Session::UndoableRun): `undone` when
  // it was, and with it the table or the format mark it made.
  void BeginRun() { made_in_run_ = marked_in_run_ = false; }
  void EndRun(bool undone);

  Error Get(uint32_t view, std::string_view key, EntryRow* row, bool* found);
  Error Insert(uint32_t view, const EntryRow& row);
  Error SetRefs(uint32_t view, std::string_view key, uint32_t refs);
  Error Delete(uint32_t view, std::string_view key);
  Error DeleteView(uint32_t view);
  // Whether the view has rows here, as the read or write open now sees it. A listing opens a
  // cursor for each range it reads, and most views have no such row: within a read-only
  // transaction, whose snapshot nothing changes, a view found to have none is not asked again
  // until ForgetViews.
  Error ViewHasRows(uint32_t view, bool in_read_only, bool* has);
  void ForgetViews() { views_without_.clear(); }

  // Holds back a row of a run being copied into a partition; Flush copies the rows held here.
  Error Hold(uint32_t view, const EntryRow& row);
  // So many bytes are held that the COPY should end for them to go in now.
  bool Full() const { return held_bytes_ >= kHeldBytes; }
  Error Flush();

 private:
  void DropHeld();
  static constexpr size_t kHeldBytes = size_t{8} << 20;
  struct Held {
    uint32_t view;
    std::string key;
    std::string summary;
    uint32_t id;
    uint32_t checksum;
    uint32_t refs;
  };
  // Makes the table, when missing, and raises the store's format: in the write open.
  Error Ensure();
  Error Mark();
  // A key longer than a listing takes (kMaxListedKeyBytes), which would be stored only to be
  // reported as damage, is refused before anything is written.
  Error Fits(const EntryRow& row) const;
  // Gives the new table the grants of viewlist.entries, and its owner every right on it, so
  // that whoever may read or write the view's partitions may read or write this table too.
  Error CopyGrants();

  Session* session_;
  bool exists_ = false;
  bool made_here_ = false;    // the write open now made the table
  bool marked_ = false;       // the store's format mark says long keys
  bool marked_here_ = false;  // the write open now raised the mark
  bool made_in_run_ = false;  // the same, in the run of rows going in now
  bool marked_in_run_ = false;
  std::set<uint32_t> views_without_;  // views found to have no row here, in the read open
  std::vector<Held> held_;
  size_t held_bytes_ = 0;
  Result get_result_;  // holds the row that Get handed out
  std::string packed_;
};

}  // namespace store
