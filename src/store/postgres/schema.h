// The store's tables on the server, all in the schema "viewlist": making them in a new store,
// recognising them in an existing one, each view's partition of the index (made as a table of its
// own, loaded, keyed by one sort, analyzed and attached), the documents' key made once the first
// rows are in, and which tables compacting may touch. Owned by the backend, one per session: it
// sends through the backend's Session and keeps which partitions exist and what is yet to be keyed;
// the backend tells it when a write ends (EndPartitions) and when a savepoint of a store not yet
// published ends (EndSavepoint).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "store/backend/backend.h"
#include "store/error.h"
#include "store/postgres/session.h"

namespace store {
class LongEntries;
}

namespace store {

class Schema {
 public:
  explicit Schema(Session* session) : session_(session) {}
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;

  // Recognises our tables: kDatabaseNotFound when there are none of ours and no schema of that
  // name, kNotOurDatabase when the names are taken by something else, kNewerFormat.
  Error Recognise();
  // Once recognised or made: the store has the table of long keys, and its format says it may
  // hold some.
  bool has_long_table() const { return has_long_table_; }
  bool long_keys() const { return long_keys_; }
  // Makes the tables of a new store and writes its format, in the write transaction open. The
  // key of documents is made once the first rows are in (IndexDocuments).
  Error Create();

  // Partitions, once attached, are never dropped (a deleted view's stays, empty, and view numbers
  // are not given out again), so one known to exist need not be looked up again.
  Error HasPartition(uint32_t view, bool* has);
  // Makes the view's partition, empty and attached, when it has none.
  Error EnsurePartition(uint32_t view);
  // The whole index of a view that has none yet: copied into its own table, then indexed once by
  // sorting and attached before anything else reads or writes index rows (SettlePending). The
  // rows come in key order, so a key met twice is seen here, and the run is undone alone. Rows
  // of long keys go into `long_entries` instead, within the same run.
  Error LoadPartition(uint32_t view, LongEntries* long_entries,
                      const std::function<bool(EntryRow* row)>& next);
  // Keys, analyzes and attaches the partition LoadPartition loaded, when there is one.
  Error SettlePending();
  // The write put rows into the view's partition, attached already.
  void Wrote(uint32_t view) { written_.insert(view); }
  // Before the write commits, within it: gives statistics as Analyze does to each partition it
  // wrote that has none, where the role may analyze it (for a writer that does not own the table
  // it stays as it is). A partition loaded whole has them from SettlePending; one loaded by an
  // earlier version, restored from a dump or upgraded by pg_upgrade, or made empty, may not.
  Error AnalyzeWritten();
  // At the end of a write: the partitions it made exist from now on, or never did.
  void EndPartitions(bool kept);

  // Makes the key of documents in a store made here, before anything looks a document up or
  // replaces one, and before the store is published. `in_transaction`: within the savepoint of a
  // write or a read, which may still roll the key back (EndSavepoint).
  Error IndexDocuments(bool in_transaction);
  // In a store not yet published: a write or read's savepoint was released (kept) or rolled
  // back, and with it a key of documents made meanwhile.
  void EndSavepoint(bool kept);

  // Whether the role may vacuum every table VACUUM (FULL) of the store's tables takes in, the
  // partitions of entries among them: as the server decides it, their owner (or a role that has
  // the owner's rights) or the database's owner; from PostgreSQL 17 on, anyone given MAINTAIN.
  Error MayCompact();
  // The bytes the store's tables take, their indexes and TOAST included.
  Error StoreBytes(uint64_t* bytes);

 private:
  static std::string PartitionName(uint32_t view);
  // A view's partition starts as a table of its own, unattached and without an index. Its check
  // lets attaching skip the scan that would prove every row belongs there. One `loading` by COPY
  // has defaults until its key is made (SettlePending drops them): the view's number for
  // view_id, and one for refs, what every document's own row has, so that the COPY need not
  // carry them.
  Error MakeStandalone(uint32_t view, bool loading);
  // Attaching takes a lock that readers and their listings of other views never wait for, and it
  // adopts the table's own primary key as the partition's part of the index.
  Error Attach(uint32_t view);
  static std::string LoadStatement(uint32_t view, bool with_refs);
  // Runs a statement that makes a primary key by one sort, with the memory and workers of
  // kIndexBuildMemory and kIndexBuildWorkers where the session has less, for that statement
  // alone. A key met twice is damage.
  Error BuildKey(const std::string& sql);
  // Gives a loaded partition the server's statistics, which a table gets otherwise only when
  // autovacuum comes by (if it is on). Without them the planner takes a view's rows for a
  // two-hundredth of its partition and a key for one that a two-hundredth of those share, and so
  // reads a batch of keys (an import's old rows) by scanning the whole partition, and sorts it for
  // a listing, instead of going through its index. A sample of 3,000 rows tells that every row is
  // of the view and every key is distinct as well as the default 30,000 do, at a tenth of the
  // cost. Statistics of a few rows serve as well: that the view is the partition's only one and
  // that a key is a row's own still hold once the partition is many times larger, and the planner
  // scales its count of rows by the table's size now.
  Error Analyze(uint32_t view);

  Session* session_;
  std::set<uint32_t> partitions_;        // views whose partition is committed
  std::set<uint32_t> fresh_partitions_;  // views whose partition this write made
  std::set<uint32_t> written_;           // views whose attached partition this write put rows in
  bool loading_ = false;  // loading_view_'s partition is loaded but not yet indexed or attached
  uint32_t loading_view_ = 0;
  bool documents_unindexed_ = false;   // a store made here whose documents have no key yet
  bool indexed_in_savepoint_ = false;  // the key was made in the write or read open now
  bool has_long_table_ = false;
  bool long_keys_ = false;
};

}  // namespace store
