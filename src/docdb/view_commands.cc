// docdb view and docdb views: defining a view, and listing the views a database holds.
#include <memory>

#include "docdb/commands.h"
#include "docdb/view_spec.h"
#include "store/database.h"
#include "store/location.h"

namespace docdb {

int ViewCommand(const std::string& db_path, const std::string& title,
                const std::vector<std::string>& selects, const std::vector<std::string>& columns,
                Console& console) {
  store::ViewDefinition view;
  std::string error;
  if (!BuildView(title, selects, columns, &view, &error)) {
    return Fail(console, kExitRefused, error);
  }
  std::unique_ptr<store::Database> db;
  if (store::Error opened =
          store::Database::Open(db_path, store::Database::Mode::kReadWrite, &db)) {
    return FailStore(console, opened);
  }
  std::vector<store::ViewInfo> before;
  if (store::Error listed = db->ListViews(&before)) return FailStore(console, listed);
  std::unique_ptr<store::WriteTransaction> txn;
  uint32_t view_id = 0;
  if (store::Error failed = db->BeginWrite(&txn)) return FailStore(console, failed);
  if (store::Error failed = txn->DefineView(view, &view_id)) return FailStore(console, failed);
  if (store::Error failed = txn->Commit()) return FailStore(console, failed);
  bool redefined = false;
  for (const store::ViewInfo& info : before) redefined = redefined || info.id == view_id;
  console.out << (redefined ? "redefined" : "defined") << " view \"" << view.name << "\" in "
              << store::ShownLocation(db_path) << "\n";
  return kExitOk;
}

int ViewsCommand(const std::string& db_path, Console& console) {
  std::unique_ptr<store::Database> db;
  if (store::Error opened = store::Database::Open(db_path, store::Database::Mode::kReadOnly, &db)) {
    return FailStore(console, opened);
  }
  std::vector<store::ViewInfo> views;
  if (store::Error listed = db->ListViews(&views)) return FailStore(console, listed);
  for (const store::ViewInfo& info : views) console.out << DescribeView(info.definition) << "\n";
  console.out << views.size() << (views.size() == 1 ? " view" : " views") << " in "
              << store::ShownLocation(db_path) << "\n";
  return kExitOk;
}

}  // namespace docdb
