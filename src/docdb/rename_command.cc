// docdb view DB NAME --rename "New|alias": a view's name and aliases changed in place, its
// selection, columns and index kept as they are, so that no index is rebuilt.
#include <memory>

#include "docdb/database_tools.h"
#include "docdb/json_writer.h"
#include "docdb/view_spec.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {

int RenameViewCommand(const std::string& db_path, const std::string& name, const std::string& title,
                      Console& console) {
  const store::ViewDefinition titled = store::ViewDefinition::WithTitle(title);
  std::unique_ptr<store::Database> db;
  std::unique_ptr<store::WriteTransaction> txn;
  if (int status = BeginWriteAt(db_path, console, &db, &txn)) return status;
  store::ViewDefinition before, after;
  if (store::Error failed = txn->RenameView(name, titled, &before, &after)) {
    if (failed.code() == store::kViewNotFound) {
      return Fail(console, kExitDatabase,
                  "no view " + QuoteForMessage(name) + " in " + store::ShownLocation(db_path) +
                      "; nothing was renamed");
    }
    return FailStore(console, failed, db_path);
  }
  if (store::Error failed = txn->Commit()) return FailStore(console, failed, db_path);
  std::string names = after.name;
  for (const std::string& alias : after.aliases) names += "|" + alias;
  std::string old_names = before.name;
  for (const std::string& alias : before.aliases) old_names += "|" + alias;
  Say(console, "renamed view " + QuoteForMessage(old_names) + " to " + QuoteForMessage(names) +
                   " in " + store::ShownLocation(db_path) + ", keeping its index");
  return kExitOk;
}

}  // namespace docdb
