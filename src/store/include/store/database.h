// The embedded document database: one store at a location holding documents, view definitions
// and each view's index, kept current on every write in the write's own transaction. This is
// the engine's whole public face; the client operations and docdb use nothing below it. A
// Database owns its storage connection; readers and write transactions borrow it and must end
// before it does.
//
// Threads: a Database, and each WriteTransaction, is used by one thread at a time. A ViewReader
// has connections of its own, so once opened it may be used on another thread than its Database
// (still one thread at a time).
// Databases opened separately, on one location or several, share nothing.
#pragma once

#include <array>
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
#include "store/options.h"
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

  // Opens the existing database at `location` (a file path, or a PostgreSQL connection URI:
  // location.h), to work as `options` say; never creates one:
  // kDatabaseNotFound when there is no database there. Refuses stores that are not ours or are
  // of a newer format without changing them. A writer rebuilds the view indexes first when they
  // were made under another collation version.
  static Error Open(const std::string& location, Mode mode, const Options& options,
                    std::unique_ptr<Database>* out);
  // Makes a new, empty database for `location`; kDatabaseExists when something is there. Others
  // see it at `location` only once Publish puts it there, whole; dropped unpublished, it is gone.
  static Error Create(const std::string& location, const Options& options,
                      std::unique_ptr<Database>* out);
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
  Database(std::unique_ptr<Backend> backend, const Options& options);
  // The collator of writes; made on first use, since readers never compute keys.
  Error UseCollator(const Collator** collator);
  // Rebuilds every view index when the stored rows were made under other rules.
  Error RebuildIfIndexRulesChanged();
  const Options options_;  // read_lanes resolved
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Collator> collator_;
  friend class WriteTransaction;
  friend class ViewReader;
};

class TextTable;
class WriteTransaction;

// A document made ready to store, on any thread: its item names checked and its stored form
// encoded, which is most of what storing it costs, so that a caller can prepare documents on
// several threads while one thread writes them (PutDocument) in their order.
struct PreparedDocument {
  Document doc;
  std::string stored;  // the encoded items, without the number; empty: PutDocument encodes them
  Error refused;       // why the document cannot be stored, whatever the transaction
  // The table of shared texts that `stored` refers to; null for the encoding that stands alone.
  const TextTable* shared_with = nullptr;
};

// Prepares documents for one write transaction, on a thread of the caller's, one preparer a
// thread: checks a document and encodes it as that transaction stores it. Where the store's
// documents refer to its table of shared texts, the encoding is made against the table as the
// transaction's thread has grown it so far, and left to PutDocument when the document holds a
// text the table may yet get a number for, so the stored bytes are those PutDocument alone
// would make, whatever the number of threads. Safe while the transaction's thread puts documents
// and defines views; the transaction must outlive the preparer.
class DocumentPreparer {
 public:
  explicit DocumentPreparer(const WriteTransaction& txn);
  // Replaces what *prepared held beside its document, keeping the buffer of `stored`.
  void Prepare(PreparedDocument* prepared);

 private:
  const TextTable* texts_;
  std::array<uint32_t, 32> places_{};  // this thread's hints (TextTable::Places)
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
  // Puts that may replace a document are held back and written many at a time, so a failure of
  // the store may come from a later call or from Commit; asking for *replaced writes this put
  // and those before it at once, which makes an import one round trip or more a document on a
  // server: CountReplaced tells the same for a whole import at the end.
  Error PutDocument(Document* doc, bool* replaced = nullptr);
  // The same for a document prepared for this transaction (DocumentPreparer), as
  // PutDocument(&prepared->doc) would store it: the same checks in the same order, the same
  // number, the same bytes, the same failures.
  Error PutDocument(PreparedDocument* prepared, bool* replaced = nullptr);
  // How many documents this transaction put whose numbers the store held when it began, each
  // counted once however often it was put.
  Error CountReplaced(uint64_t* count);
  Error DeleteDocument(uint32_t id);  // kDocumentNotFound when there is none
  // Removes every document and every view entry, keeping the views; *count says how many
  // documents went. Numbers are not given out again.
  Error DeleteAllDocuments(uint64_t* count);
  // Defines the view, or redefines the view of that name (ignoring case), keeping its id, and
  // builds its index. Refuses (kBadViewDefinition) a name or alias that answers to another view,
  // naming that view. *replaced, when given, is the definition a redefinition replaced.
  Error DefineView(const ViewDefinition& definition, uint32_t* view_id,
                   std::optional<ViewDefinition>* replaced = nullptr);
  // Gives the view that `name_or_alias` answers to the name and aliases of `titled` (the rest of
  // `titled` is not looked at), keeping its selection, columns, number and index as they are.
  // Refuses, as DefineView does, a name or alias that answers to another view. *before and
  // *after, when given, are its definition before and after.
  Error RenameView(std::string_view name_or_alias, const ViewDefinition& titled,
                   ViewDefinition* before = nullptr, ViewDefinition* after = nullptr);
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
  friend class DocumentPreparer;
  struct State;
  explicit WriteTransaction(std::unique_ptr<State> state);
  Error PutStored(Document* doc, std::string_view stored, bool* replaced);
  // Drops and rebuilds every view index, for a change of collation.
  Error RebuildAll();
  std::unique_ptr<State> state_;
};

// A view's entries in key order, batch by batch, on a snapshot of the reader's own. The reader
// reads the next batches ahead, on threads of its own, while the caller works on the batch
// before; a fixed number of batches is under way at once, whatever the size of the view.
class ViewReader {
 public:
  ~ViewReader();  // waits for the reads in flight
  // The entries after those already read, in the entry buffer layout, into `batch` (replacing
  // its contents): as many as fit in kMaxBatchBytes. Sets `count` and whether entries remain
  // after them. kDamaged when a row fails its checksum or order, or the walk ends short of or
  // goes past the count its writers kept (then before any entry past that count is handed out);
  // the call then leaves `batch` empty and the reader where it was, so the next call reads the
  // same batch again.
  Error ReadBatch(std::string* batch, uint32_t* count, bool* more);
  // Goes back to the first entry of the same snapshot.
  void Rewind();

 private:
  friend class Database;
  struct State;
  explicit ViewReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace store
