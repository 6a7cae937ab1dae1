// The storage interface under the engine: transactions, metadata, stored documents, stored view
// definitions and view index rows, and nothing about what any of them mean. The engine talks
// only to this; each backend (sqlite/, postgres/: one folder each) implements it, and
// backend_factory.h opens the right one for a location. A Backend is one connection: it is used
// by one thread at a time and owns its prepared statements and the cursors it opened.
//
// What every backend guarantees, and the engine relies on:
// - Keys order bytewise, as memcmp orders them with the shorter of two keys first when one is a
//   prefix of the other; the engine's sort keys are built for exactly that order.
// - BeginWrite admits one writer per store at a time, across processes: a second writer waits
//   a little and then fails with kBusy. Writes are visible to other connections
//   only after Commit, and all at once; Rollback, a failed Commit or a process that dies leaves
//   the store as it was.
// - BeginRead takes a snapshot that no later commit reaches until EndRead; OpenReadGroup's
//   connections all hold one and the same.
// - The ScanDocuments visitor may write index rows, counts and metadata through the same
//   connection while the scan goes on (the engine builds indexes so); it writes no documents.
// - Of the two ways to write index rows, InsertEntry is the one a backend must implement;
//   InsertEntries, for runs of rows in key order, is a speed-up whose default here falls back
//   to InsertEntry, row by row. PutDocuments is the same for documents over PutDocument, and
//   GetDocuments, GetEntries and ApplyEntryChanges over the calls for one document or row: a
//   backend whose every call is a round trip to a server does each as one statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/error.h"

namespace store {

// One row of a view index as stored: ready to copy into a batch.
struct EntryRow {
  std::string_view key;
  uint32_t id = 0;  // document number, or a category entry's number with bit 31 set
  std::string_view summary;
  uint32_t checksum = 0;  // CRC-32C of the id (4 bytes, little-endian), the key and the summary
  uint32_t refs = 0;      // documents sharing a category entry; 1 for a document entry
};

// Takes rows from an EntryCursor. The row's views are valid only inside Take.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // Takes the row, or returns false to leave it under the cursor.
  virtual bool Take(const EntryRow& row) = 0;
};

// A reader's walk over one view's rows in key order, left where it stopped between calls so that
// the next batch goes on without seeking again. Rows it yields leave `refs` at 0. It belongs to
// the backend that opened it, must be dropped before that backend's read ends, and is used by
// one thread at a time.
class EntryCursor {
 public:
  virtual ~EntryCursor() = default;
  // Hands `sink` the rows from the cursor on, in key order, until it refuses one, which stays
  // under the cursor for the next call, or the rows run out (*exhausted).
  virtual Error Feed(EntrySink* sink, bool* exhausted) = 0;
};

// What a store is and how much it holds, for a description of the database.
struct StoreFacts {
  std::string kind;        // the storage, as a person names it: "SQLite file", "PostgreSQL"
  uint32_t format = 0;     // the store's own format number; 0 when it has none
  uint64_t documents = 0;  // documents stored
  uint64_t bytes = 0;      // the room the store takes; 0 when the storage cannot tell
};

// A view's index changes that a write worked out together, to be made in one call: keys are
// distinct within each list, each list in key order. Rows to delete go first, so a key may be both
// deleted and inserted (a row rewritten); `refs` sets the count of rows that stay.
struct EntryChanges {
  std::vector<std::string_view> deleted;
  std::vector<EntryRow> inserted;
  std::vector<std::pair<std::string_view, uint32_t>> refs;  // key, its new refs
};

struct StoredView {
  uint32_t id = 0;
  std::string record;  // the encoded definition (view_record.h)
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Makes a store from CreateBackend visible at its location, for others to open. Called once,
  // with no transaction, reader or cursor open; after it the backend takes no more calls. A made
  // store that is never published is discarded with its backend. kDatabaseExists, and the store
  // is discarded, when a database appeared at the location meanwhile. How a new store stays
  // unseen until then is the backend's own: a file under a private name, or a server transaction
  // that Publish commits.
  virtual Error Publish() = 0;

  // A write transaction: at most one per store at a time, across processes.
  virtual Error BeginWrite() = 0;
  virtual Error Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InWrite() const = 0;
  // A read snapshot held until EndRead: every read in between sees the store as it stood at
  // BeginRead, whatever other connections commit meanwhile.
  virtual Error BeginRead() = 0;
  virtual void EndRead() = 0;

  // A second connection onto the same store, read-only, for a reader that holds its own
  // snapshot while this one goes on writing.
  virtual Error OpenReadConnection(std::unique_ptr<Backend>* out) = 0;
  // The same for a reader that needs nothing of this backend while it reads (a listing): where
  // connections are scarce and this backend has nothing open, the reader may read on this
  // backend's own connection, which this backend replaces by a new one only should it be used
  // before the reader is gone. The default opens a connection as OpenReadConnection does.
  virtual Error BorrowReadConnection(std::unique_ptr<Backend>* out);
  // `count` read connections like OpenReadConnection's, each already inside its read, all on
  // one and the same snapshot, as if each had called BeginRead with no commit in between: for a
  // reader that walks one view on several threads at once. Without a failure, *out is left
  // empty when the backend cannot promise that at once, without waiting for a writer or for
  // connections that do not come (the caller then reads on one connection); the default never
  // can. The first may read on this backend's connection, as BorrowReadConnection's reader does.
  virtual Error OpenReadGroup(size_t count, std::vector<std::unique_ptr<Backend>>* out);
  // Whether reading a view's rows is mostly work done elsewhere, on processors the caller does
  // not count (a server's): a reader then walks a view on as many connections at once as it
  // would on the most processors, whatever it may use itself. False by default.
  virtual bool ReadsOnItsOwnProcessors() const { return false; }

  virtual Error GetMeta(std::string_view name, std::string* value, bool* found) = 0;
  virtual Error SetMeta(std::string_view name, std::string_view value) = 0;
  virtual Error DeleteMeta(std::string_view name) = 0;  // none there is no failure

  virtual Error GetDocument(uint32_t id, std::string* stored, bool* found) = 0;
  virtual Error PutDocument(uint32_t id, std::string_view stored) = 0;  // insert or replace
  // PutDocument for every document that `next` yields (it sets the number and the stored bytes
  // and returns true, or returns false at the end), as one statement where the backend can. The
  // bytes must stay valid until the next call of `next`. The default calls PutDocument for each.
  virtual Error PutDocuments(
      const std::function<bool(uint32_t* id, std::string_view* stored)>& next);
  // Hands `found` each of the documents `ids` names that is stored (in no particular order; the
  // bytes valid only inside the call); a number with no document is left out. The default calls
  // GetDocument for each.
  virtual Error GetDocuments(
      const std::vector<uint32_t>& ids,
      const std::function<void(uint32_t id, std::string_view stored)>& found);
  virtual Error DeleteDocument(uint32_t id, bool* found) = 0;
  virtual Error MaxDocumentId(uint32_t* id) = 0;  // 0 when there are none
  // Removes every document in one statement; *count is how many there were. Leaves views, their
  // entry counts, index rows and metadata alone: the engine clears the indexes itself.
  virtual Error DeleteAllDocuments(uint64_t* count) = 0;
  // In ascending number; stops at and returns the first error of `visit`, which may write
  // through this backend (see above).
  virtual Error ScanDocuments(
      const std::function<Error(uint32_t id, std::string_view stored)>& visit) = 0;

  virtual Error ListViews(std::vector<StoredView>* views) = 0;  // in ascending id
  // Inserts, or replaces the record of, a view; a new view starts with an entry count of 0.
  virtual Error PutView(uint32_t id, std::string_view record) = 0;
  // Removes a view's record and its entry count; *found is false when there was none. Its index
  // rows must be gone already (DeleteViewEntries), since a row never outlives its view.
  virtual Error DeleteView(uint32_t id, bool* found) = 0;
  // The number of index rows the engine recorded for a view, to tell a complete walk of its
  // index from one cut short by damage.
  virtual Error GetViewEntryCount(uint32_t id, uint64_t* count, bool* found) = 0;
  virtual Error AddViewEntryCount(uint32_t id, int64_t delta) = 0;
  virtual Error SetViewEntryCount(uint32_t id, uint64_t count) = 0;

  // Index rows, keyed by (view, key). GetEntry leaves row->key empty and its views valid only
  // until the next call on this backend.
  virtual Error GetEntry(uint32_t view, std::string_view key, EntryRow* row, bool* found) = 0;
  // GetEntry for each of `keys` (distinct): `found` gets the rows there are, in no particular
  // order, their views valid only inside the call. The default calls GetEntry for each.
  virtual Error GetEntries(
      uint32_t view, const std::vector<std::string_view>& keys,
      const std::function<void(std::string_view key, const EntryRow& row)>& found);
  // Deletes, inserts and recounts as `changes` says, in that order; kDamaged when an inserted key
  // is in the index already: at once, or from a backend that holds changes back to store them
  // together, when it stores them (by the commit, which then fails). The default goes row by row
  // through DeleteEntry, InsertEntry and SetEntryRefs.
  virtual Error ApplyEntryChanges(uint32_t view, const EntryChanges& changes);
  // kDamaged when the key is in the index already.
  virtual Error InsertEntry(uint32_t view, const EntryRow& row) = 0;
  // Inserts every row that `next` yields (it fills the row and returns true, or returns false at
  // the end), in key order. The rows' views must stay valid until the next call of `next`,
  // which may come on another thread than the caller's (one call at a time, while the caller
  // waits in InsertEntries), so `next` must not call the backend.
  // kDamaged when a key is in the index already.
  virtual Error InsertEntries(uint32_t view, const std::function<bool(EntryRow* row)>& next);
  virtual Error SetEntryRefs(uint32_t view, std::string_view key, uint32_t refs) = 0;
  virtual Error DeleteEntry(uint32_t view, std::string_view key) = 0;
  virtual Error DeleteViewEntries(uint32_t view) = 0;
  // A cursor over the rows of `view`, from the first (when `after` is null) or from the first
  // key greater than *after.
  virtual Error OpenEntryCursor(uint32_t view, const std::string* after,
                                std::unique_ptr<EntryCursor>* cursor) = 0;
  // The same for one range of a walk cut at split keys, whose last key is `last`: a backend that
  // can stop the walk there itself (a server, which then sends none of the rows after) sets
  // *bounded, and its cursor ends with the last row whose key is not greater than `last`, the
  // very rows a walk from `after` meets up to there. Otherwise *bounded is false and the cursor
  // goes on past `last` as OpenEntryCursor's does; that is the default.
  virtual Error OpenRangeCursor(uint32_t view, const std::string* after, std::string_view last,
                                bool* bounded, std::unique_ptr<EntryCursor>* cursor);

  // Inside a write: marks the store as holding a view whose selection compares values, so that
  // versions that cannot read such a view refuse the store as of a newer format instead of
  // misreading it. kBadViewDefinition when the store keeps a format that cannot take the mark.
  // The default never can.
  virtual Error MarkComparingSelections();
  // Whether the store keeps a table of the texts its documents share, which documents stored in
  // it refer to (the engine keeps the table in the metadata); fixed by the store's format. The
  // default keeps none.
  virtual bool SharesTexts() const { return false; }
  // The store's facts as the current read or write sees them. The default counts the documents
  // by a scan and knows nothing else.
  virtual Error GetStoreFacts(StoreFacts* facts);

  // Rewrites the store in place so that the space freed by deleted documents, views and rows goes
  // back to the file system, changing no content. Only outside any transaction on this
  // connection (kBusy otherwise); it may wait for other connections' transactions, and fails with
  // kBusy when they outlast the busy timeout, leaving everything as it was. Sets the bytes the
  // store took before and takes after, or 0 for either when the storage cannot tell.
  virtual Error Compact(uint64_t* bytes_before, uint64_t* bytes_after) = 0;
};

}  // namespace store
