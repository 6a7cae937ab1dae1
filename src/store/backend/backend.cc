// The plain forms of what a backend may do better: every row through InsertEntry, every document
// through PutDocument, and no group of connections on one snapshot.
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

Error Backend::GetStoreFacts(StoreFacts* facts) {
  *facts = StoreFacts();
  return ScanDocuments([facts](uint32_t, std::string_view) {
    ++facts->documents;
    return Error();
  });
}

Error Backend::MarkComparingSelections() {
  return Error(kBadViewDefinition, "this storage cannot hold a selection that compares values");
}

Error Backend::BorrowReadConnection(std::unique_ptr<Backend>* out) {
  return OpenReadConnection(out);
}

Error Backend::OpenReadGroup(size_t /*count*/, std::vector<std::unique_ptr<Backend>>* out) {
  out->clear();
  return Error();
}

}  // namespace store
