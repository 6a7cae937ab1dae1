// The plain forms of the write paths that a backend may speed up: every row through InsertEntry,
// every document through PutDocument.
#include "store/backend/backend.h"

namespace store {

Error Backend::InsertEntries(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
  EntryRow row;
  while (next(&row)) {
    if (Error e = InsertEntry(view, row)) return e;
    row = EntryRow();
  }
  return Error();
}

Error Backend::PutDocuments(
    const std::function<bool(uint32_t* id, std::string_view* stored)>& next) {
  uint32_t id = 0;
  std::string_view stored;
  while (next(&id, &stored)) {
    if (Error e = PutDocument(id, stored)) return e;
  }
  return Error();
}

}  // namespace store
