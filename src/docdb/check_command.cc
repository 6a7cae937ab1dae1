// docdb check and docdb reindex: a whole database read and held against itself, and the indexes
// of some or all views built again from the documents.
#include <memory>

#include "docdb/database_tools.h"
#include "docdb/json_writer.h"
#include "docdb/progress.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {

// Prints problems first, then one line per view, then the summary, all to standard output. The
// result is kExitOk only for a sound report that could be written; a check that runs but finds
// faults gives kExitDatabase.
int CheckCommand(const std::string& db_path, const std::vector<std::string>& views,
                 Console& console) {
  std::unique_ptr<store::Database> db;
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadOnly,
                                                  console.store_options, &db)) {
    return FailStore(console, opened, db_path);
  }
  ProgressLine progress(console.err, console.err_is_terminal, 0,
                        "checking: ", console.progress_delay);
  store::CheckReport report;
  const store::Error failed = db->Check(
      views, [&progress](uint64_t documents) { progress.Update(documents, 0); }, &report);
  // Ended before the failure test, so that progress is over whether an error or the report is
  // printed next.
  progress.Finish();
  if (failed) return FailStore(console, failed, db_path);
  for (const std::string& problem : report.problems) console.out << "problem: " << problem << "\n";
  for (const store::ViewCheck& view : report.views) {
    console.out << "view " << QuoteForMessage(view.name) << ": " << view.entries
                << (view.entries == 1 ? " entry" : " entries")
                << (view.Sound() ? ", sound" : ", not sound") << "\n";
  }
  // With 1 document, 2 views and 3 problems this reads "checked 1 document and 2 views in", the
  // location, then "3 problems found".
  console.out << "checked " << report.documents
              << (report.documents == 1 ? " document" : " documents") << " and "
              << report.views.size() << (report.views.size() == 1 ? " view" : " views") << " in "
              << store::ShownLocation(db_path) << ": "
              << (report.Sound()
                      ? std::string("sound")
                      : std::to_string(report.problems.size()) +
                            (report.problems.size() == 1 ? " problem" : " problems") + " found")
              << "\n"
              << std::flush;
  // The flush above brings a buffered write error into the stream's state, so a report that was
  // lost is not passed off as a sound result.
  if (!console.out) return Fail(console, kExitRefused, "cannot write standard output");
  return report.Sound() ? kExitOk : kExitDatabase;
}

// Rebuilds within a single write transaction and commits only after RebuildViews has succeeded;
// each earlier return leaves without a commit.
int ReindexCommand(const std::string& db_path, const std::vector<std::string>& views,
                   Console& console) {
  // Declared before txn so that it is destroyed after it, as the transaction works on this
  // database.
  std::unique_ptr<store::Database> db;
  std::unique_ptr<store::WriteTransaction> txn;
  if (int status = BeginWriteAt(db_path, console, &db, &txn)) return status;
  ProgressLine progress(console.err, console.err_is_terminal, 0,
                        "reindexing: ", console.progress_delay);
  // The callback holds a reference to progress, which must therefore outlive any call to it.
  txn->SetIndexProgress([&progress](uint64_t documents) { progress.Update(documents, 0); });
  std::vector<store::ViewDefinition> rebuilt;
  const store::Error built = txn->RebuildViews(views, &rebuilt);
  progress.Finish();
  if (built) {
    // An unknown view gets its own message, built from the name in the error's detail, telling the
    // user that nothing was rebuilt.
    if (built.code() == store::kViewNotFound) {
      return Fail(console, kExitDatabase,
                  "no view " + QuoteForMessage(built.detail()) + " in " +
                      store::ShownLocation(db_path) + "; nothing was rebuilt");
    }
    return FailStore(console, built, db_path);
  }
  if (store::Error failed = txn->Commit()) return FailStore(console, failed, db_path);
  std::string names;
  for (const store::ViewDefinition& view : rebuilt) {
    // The separator goes before each name but the first, and with no views rebuilt the parentheses
    // below are dropped too.
    names += (names.empty() ? "" : ", ") + QuoteForMessage(view.name);
  }
  Say(console, "rebuilt the index of " + std::to_string(rebuilt.size()) +
                   (rebuilt.size() == 1 ? " view" : " views") +
                   (names.empty() ? "" : " (" + names + ")") + " in " +
                   store::ShownLocation(db_path));
  return kExitOk;
}

}  // namespace docdb
