// docdb view and docdb views: defining and deleting a view, and listing the views a database
// holds.
#include <memory>
#include <optional>

#include "docdb/commands.h"
#include "docdb/item_hints.h"
#include "docdb/json_writer.h"
#include "docdb/progress.h"
#include "docdb/view_spec.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {
namespace {

// A listing prints the first 20 values of an entry and a line saying so for the rest.
constexpr size_t kListedColumns = 20;

}  // namespace

// The definition is built before the database is opened, so a mistake in it is refused without
// touching the database. The change then runs in one transaction, and success is reported only
// once that is committed.
int ViewCommand(const std::string& db_path, const std::string& title,
                const std::vector<std::string>& selects, const std::vector<std::string>& columns,
                Console& console) {
  store::ViewDefinition view;
  std::string error;
  if (!BuildView(title, selects, columns, &view, &error)) {
    return Fail(console, kExitRefused, error);
  }
  // Declared in this order so that the transaction is destroyed before the database on every
  // return.
  std::unique_ptr<store::Database> db;
  std::unique_ptr<store::WriteTransaction> txn;
  if (int status = BeginWriteAt(db_path, console, &db, &txn)) return status;
  ProgressLine progress(console.err, console.err_is_terminal, 0,
                        "indexing view " + QuoteForMessage(view.name) + ": ",
                        console.progress_delay);
  // The callback holds `progress` by reference, so it must not be called once that object is gone.
  txn->SetIndexProgress([&progress](uint64_t documents) { progress.Update(documents, 0); });
  std::optional<store::ViewDefinition> replaced;
  const store::Error defined = txn->DefineView(view, nullptr, &replaced);
  // Finished before the result is examined, so that the failure message and the success line both
  // come after the progress line is done with.
  progress.Finish();
  if (defined) return FailStore(console, defined, db_path);
  if (store::Error failed = txn->Commit()) return FailStore(console, failed, db_path);
  std::string line = "view " + QuoteForMessage(view.name) + " in " + store::ShownLocation(db_path);
  // An empty `replaced` means that the view is new.
  Say(console, replaced ? "redefined " + line + ", " + DescribeReplaced(*replaced, view)
                        : "defined " + line);
  for (const std::string& warning : MissingItemWarnings(db.get(), view)) Say(console, warning);
  // 20 columns bring no note, 21 do.
  if (view.columns.size() > kListedColumns) {
    Say(console, "note: the view has " + std::to_string(view.columns.size()) +
                     " columns, and a listing shows only the first " +
                     std::to_string(kListedColumns) + " of each entry");
  }
  return kExitOk;
}

// Nothing is said to be deleted until the commit has succeeded. The closing line is made from the
// definition DeleteView handed back, so it shows what was lost.
int DeleteViewCommand(const std::string& db_path, const std::string& name, Console& console) {
  std::unique_ptr<store::Database> db;
  std::unique_ptr<store::WriteTransaction> txn;
  if (int status = BeginWriteAt(db_path, console, &db, &txn)) return status;
  store::ViewDefinition deleted;
  if (store::Error failed = txn->DeleteView(name, &deleted)) {
    // A name that is not found gets its own sentence; other store errors go to FailStore. Both
    // return before the commit.
    if (failed.code() == store::kViewNotFound) {
      return Fail(console, kExitDatabase,
                  "no view " + QuoteForMessage(name) + " in " + store::ShownLocation(db_path) +
                      "; nothing was deleted");
    }
    return FailStore(console, failed, db_path);
  }
  if (store::Error failed = txn->Commit()) return FailStore(console, failed, db_path);
  Say(console, "deleted view " + QuoteForMessage(deleted.name) + " from " +
                   store::ShownLocation(db_path) + ", which was " + DescribeView(deleted));
  return kExitOk;
}

// The whole listing is built before any of it is written, so a store error leaves standard output
// empty. A database without views writes no lines there and is reported as "0 views".
int ViewsCommand(const std::string& db_path, Console& console) {
  std::unique_ptr<store::Database> db;
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadOnly,
                                                  console.store_options, &db)) {
    return FailStore(console, opened, db_path);
  }
  std::vector<store::ViewInfo> views;
  if (store::Error listed = db->ListViews(&views)) return FailStore(console, listed, db_path);
  std::string list;
  for (const store::ViewInfo& info : views) list += DescribeView(info.definition) + "\n";
  console.out.write(list.data(), static_cast<std::streamsize>(list.size()));
  console.out.flush();
  // Tested after the flush, since a failed write may show only when the buffered bytes leave.
  if (!console.out) return Fail(console, kExitRefused, "cannot write standard output");
  Say(console, std::to_string(views.size()) + (views.size() == 1 ? " view" : " views") + " in " +
                   store::ShownLocation(db_path));
  return kExitOk;
}

}  // namespace docdb
