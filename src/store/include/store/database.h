// The embedded document database: one store at a location holding documents, view definitions
// and each view's index, kept current on every write in the write's own transaction. This is
// the engine's whole public face; the client operations and docdb use nothing below it. A
// Database owns its storage connection; readers and write transactions borrow it and must end
// before it does.
//
// Threads: a Database, and each WriteTransaction, is used by one thread at a time. A ViewReader
// has a connection of its own, so once opened it may be used on another thread than its Database
// (still one thread at a time), except that each of its lanes may be read on a thread of its own
// (see ViewReader); AssembleBatch alone touches no reader and may run anywhere.
// Databases opened separately, on one location or several, share nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/database_check.h"
#include "store/database_info.h"
#include "store/document.h"
#include "store/error.h"
#include "store/view_definition.h"
#include "util/entry_format.h"

namespace store {

class Backend;
class Collator;
class ViewReader;
class WriteTransaction;

// Largest batch a ViewReader reads (its length fits a 16-bit field), and so the largest entry: an
// entry never exceeds it.
constexpr size_t kMaxBatchBytes = util::kMaxBatchBytes;

// The rules that stored index rows follow besides the documents: the collator's and the engine's
// own key and selection rules. Kept with the rows; a writer that finds other rules rebuilds every
// view, and so does an older program that finds rules not its own, so rows of two rule sets never
// share an index.
std::string IndexRulesVersion(const Collator& collator);

struct ViewInfo {
  uint32_t id = 0;  // the view's design element identifier
  ViewDefinition definition;
};

class Database {
 public:
  enum class Mode { kReadOnly, kReadWrite };

  // Opens the existing database at `location` (a file path); never creates one:
  // kDatabaseNotFound when there is no database there. Refuses stores that are not ours or are
  // of a newer format without changing them. A writer rebuilds the view indexes first when they
  // were made under another collation version.
  static Error Open(const std::string& location, Mode mode, std::unique_ptr<Database>* out);
  // Makes a new, empty database for `location`; kDatabaseExists when something is there. Others
  // see it at `location` only once Publish puts it there, whole; dropped unpublished, it is gone.
  static Error Create(const std::string& location, std::unique_ptr<Database>* out);
  // Puts a database from Create at its location and closes it; nothing of it may be open (no
  // reader, no transaction). kDatabaseExists when another database appeared there meanwhile,
  // which stays as it is.
  static Error Publish(std::unique_ptr<Database> db);
  ~Database();

  Error FindView(std::string_view name_or_alias, uint32_t* view_id);
  Error ListViews(std::vector<ViewInfo>* views);
  // Every document in ascending number, inside one read snapshot. Stops at the first error that
  // `visit` returns and returns it.
  Error ForEachDocument(const std::function<Error(const Document&)>& visit);
  // Runs `reads` inside one read snapshot, so that every read it makes through this database
  // (views, documents) sees the store as it stood at the start. Not nested, nor inside a write.
  Error InSnapshot(const std::function<Error()>& reads);
  // The documents of the given numbers, in that order, read in one snapshot; kDocumentNotFound
  // naming the first number that has none, and then `docs` holds nothing.
  Error GetDocuments(std::span<const uint32_t> ids, std::vector<Document>* docs);
  // A reader of the view's index as it stands now; later writes do not show through it.
  Error OpenViewReader(uint32_t view_id, std::unique_ptr<ViewReader>* reader);
  // Starts the one transaction of a write; nothing is stored until Commit.
  Error BeginWrite(std::unique_ptr<WriteTransaction>* txn);
  // Reads everything inside one read snapshot and checks it: every document's checksum, every
  // view definition, every index row of the views that `views` names (each by a name or alias;
  // all views when empty) against the entries their documents give, and the counts and counters
  // the store keeps. What it finds goes into *report; the Error is for a check that could not
  // run (kViewNotFound for a name no view answers to, a database that cannot be read at all).
  // `progress`, when set, is called with the documents read so far. Reads only: runs on a
  // read-only database and on a server's hot standby.
  Error Check(const std::vector<std::string>& views,
              const std::function<void(uint64_t documents)>& progress, CheckReport* report);
  // What the database is, holds and follows, read inside one read snapshot.
  Error Describe(DatabaseInfo* info);
  // Gives back to the file system the space that deleted documents and views left, keeping every
  // document, view and index as it is. Not inside a write; sets the bytes the database took
  // before and takes after (0 when the storage cannot tell).
  Error Compact(uint64_t* bytes_before, uint64_t* bytes_after);

 private:
  explicit Database(std::unique_ptr<Backend> backend);
  // The collator of writes; made on first use, since readers never compute keys.
  Error UseCollator(const Collator** collator);
  // Rebuilds every view index when the stored rows were made under other rules.
  Error RebuildIfIndexRulesChanged();
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Collator> collator_;
  friend class WriteTransaction;
  friend class ViewReader;
};

// A document made ready to store, on any thread: its item names checked and its stored form
// encoded, which is most of what storing it costs, so that a caller can prepare documents on
// several threads while one thread writes them (PutDocument) in their order.
struct PreparedDocument {
  Document doc;
  std::string stored;  // the encoded items, without the number
  Error refused;       // why the document cannot be stored, whatever the transaction
  // Checks and encodes `doc` as it stands now; reuses the buffer of `stored`.
  void Prepare();
};

// One write transaction. A failure that is reported before anything was written (a refused
// document, a missing one) leaves the transaction usable; any later failure leaves it able only
// to roll back, and Commit then returns that failure.
class WriteTransaction {
 public:
  // Rolls back unless committed.
  ~WriteTransaction();
  // Stores `doc`, replacing the document of the same number; numbers it first when its id is 0
  // and leaves the number in doc->id. Its view entries move with it. *replaced, when given, says
  // whether a document of that number was there (stored earlier in this transaction included).
  Error PutDocument(Document* doc, bool* replaced = nullptr);
  // The same for a prepared document, as PutDocument(&prepared->doc) would store it: the same
  // checks in the same order, the same number, the same failures.
  Error PutDocument(PreparedDocument* prepared, bool* replaced = nullptr);
  Error DeleteDocument(uint32_t id);  // kDocumentNotFound when there is none
  // Removes every document and every view entry, keeping the views; *count says how many
  // documents went. Numbers are not given out again.
  Error DeleteAllDocuments(uint64_t* count);
  // Defines the view, or redefines the view of that name (ignoring case), keeping its id, and
  // builds its index. Refuses (kBadViewDefinition) a name or alias that answers to another view,
  // naming that view. *replaced, when given, is the definition a redefinition replaced.
  Error DefineView(const ViewDefinition& definition, uint32_t* view_id,
                   std::optional<ViewDefinition>* replaced = nullptr);
  // Removes the view that `name_or_alias` answers to, with its index; its number is never given
  // to another view. *deleted, when given, is its definition.
  Error DeleteView(std::string_view name_or_alias, ViewDefinition* deleted = nullptr);
  // Drops the indexes of the views that `names` answer to (every view when empty) and builds
  // them again from the stored documents, keeping the views' definitions and numbers.
  // kViewNotFound naming the first name that answers to none, before anything is written.
  // *rebuilt, when given, gets the rebuilt views' definitions.
  Error RebuildViews(const std::vector<std::string>& names,
                     std::vector<ViewDefinition>* rebuilt = nullptr);
  // Called with the number of documents read so far while a view's index is built from every
  // stored document, so that a long build can show its progress. Null for none.
  void SetIndexProgress(std::function<void(uint64_t documents)> progress);
  // Writes what is still held back (the index rows of added documents) and commits.
  Error Commit();

 private:
  friend class Database;
  struct State;
  explicit WriteTransaction(std::unique_ptr<State> state);
  Error PutStored(Document* doc, std::string_view stored, bool* replaced);
  // Drops and rebuilds every view index, for a change of collation.
  Error RebuildAll();
  std::unique_ptr<State> state_;
};

// The stored rows of one batch as ViewReader::ReadRows copies them out of the snapshot, not yet
// checked: per row its id, checksum, key size and summary size (4 bytes each, in the machine's
// order), then the key and the summary.
struct RowBatch {
  std::string rows;
  uint32_t count = 0;
  uint32_t view_id = 0;
  // previous_key holds the key of the row just before the first, or, for the first rows of a
  // range, the range's lower bound: the first row's key must come after it.
  bool has_previous = false;
  std::string previous_key;
  uint64_t rows_before = 0;  // rows of the view ahead of the first (0 for a range's rows)
  std::string last_key;      // the key of the last row; empty when there are none
};

class ViewReader {
 public:
  ~ViewReader();
  // Appends to `batch` the entries after those already read, in the entry buffer layout, as many
  // as fit in kMaxBatchBytes; sets `count` and whether entries remain after them. kDamaged when
  // a row fails its checksum or order, or the walk ends short of the count its writers kept; the
  // call then appends nothing and the reader stays where it was.
  Error ReadBatch(std::string* batch, uint32_t* count, bool* more);
  // ReadBatch in two halves, for a caller that overlaps them on two threads. ReadRows copies the
  // rows of the next batch out of the snapshot (replacing `rows`) and moves on past them; it
  // fails (kDamaged) when the walk ends short of or past the count its writers kept, or meets an
  // entry larger than any batch, and then stays where it was. AssembleBatch checks each row's
  // checksum and order and appends the entries to `batch`; it touches no reader, so it may run
  // on any thread while ReadRows goes on. After a failed AssembleBatch, RestartAt(rows) makes
  // the next ReadRows read that batch again.
  Error ReadRows(RowBatch* rows, bool* more);
  static Error AssembleBatch(const RowBatch& rows, std::string* batch, uint32_t* count);
  void RestartAt(const RowBatch& rows);
  // Goes back to the first entry of the same snapshot.
  void Rewind();
  // Whether the next ReadRows would read the first entry.
  bool AtStart() const;

  // The walk from the first entry in key ranges, for a caller that reads several of them at
  // once, on threads of its own, and hands their entries on in key order. A view whose index
  // builder recorded split keys is cut at them into Ranges() ranges, each read on one of Lanes()
  // connections that hold the reader's own snapshot; otherwise, or when the store could not
  // give the reader such connections at once (a writer was at work), there is one lane and
  // Ranges() is 1, and ReadRows is the way to read. Each lane is read by one thread at a time,
  // apart from the others and from ReadRows (which reads on lane 0 when no range does).
  size_t Lanes() const;
  size_t Ranges() const;
  // StartRange puts `lane` at the first row of `range`; ReadRange copies the next rows of that
  // range as ReadRows does, the rows of its first batch after the range's lower bound (which
  // AssembleBatch checks), and sets *more false after its last. A range's rows are no more
  // than ReadRows would put in a batch, but they start where the range does, so the caller
  // cuts the ranges' entries into batches again. ReadRange keeps no count and does not move
  // the reader: the caller adds up the rows it hands on, checks them against ExpectedRows(),
  // puts the reader after them with MoveTo when it stops, and leaves ReadRows to read and
  // report any failure again from there. StopRanges drops what every lane was reading.
  void StartRange(size_t lane, size_t range);
  Error ReadRange(size_t lane, RowBatch* rows, bool* more);
  void StopRanges();
  uint64_t ExpectedRows() const;
  // Puts the reader after the first `rows` rows: those up to the key `*after` (from the first
  // row when null) and the `skip` rows after it; when `end`, after the last row.
  void MoveTo(uint64_t rows, const std::string* after, uint32_t skip, bool end);

 private:
  friend class Database;
  struct State;
  explicit ViewReader(std::unique_ptr<State> state);
  Error Skip(bool* exhausted);
  std::unique_ptr<State> state_;
};

}  // namespace store
