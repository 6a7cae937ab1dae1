/*
 * Finds a view's full ViewInfo by letting the store resolve the name to an id and then searching
 * the list of views for that id.
 */
#include "docdb/database_tools.h"

namespace docdb {

store::Error FindViewInfo(store::Database* db, const std::string& name, store::ViewInfo* view) {
  uint32_t id = 0;
  if (store::Error e = db->FindView(name, &id)) return e;
  std::vector<store::ViewInfo> views;
  if (store::Error e = db->ListViews(&views)) return e;
  for (store::ViewInfo& info : views) {
    if (info.id == id) {
      *view = std::move(info);
      return store::Error();
    }
  }
  return store::Error(store::kViewNotFound, name);
}

}  // namespace docdb
