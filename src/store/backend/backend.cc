// The plain forms of what a backend may do better: every row through the calls for one row, every
// document through the calls for one document, and no group of connections on one snapshot.
#include "store/backend/backend.h"

namespace store {

// Stops at the first error; rows inserted before it stay until the caller rolls back.
Error Backend::InsertEntries(uint32_t view, const std::function<bool(EntryRow* row)>& next) {
  EntryRow row;
  while (next(&row)) {
    if (Error e = InsertEntry(view, row)) return e;
    // Clears the row so that a field `next` leaves unset does not keep the previous row's value.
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

Error Backend::GetDocuments(
    const std::vector<uint32_t>& ids,
    const std::function<void(uint32_t id, std::string_view stored)>& found) {
  // One string serves all the reads, so the bytes handed to `found` last only until the next
  // document is fetched.
  std::string stored;
  for (uint32_t id : ids) {
    bool there = false;
    if (Error e = GetDocument(id, &stored, &there)) return e;
    if (there) found(id, stored);
  }
  return Error();
}

Error Backend::GetEntries(
    uint32_t view, const std::vector<std::string_view>& keys,
    const std::function<void(std::string_view key, const EntryRow& row)>& found) {
  for (std::string_view key : keys) {
    EntryRow row;
    bool there = false;
    if (Error e = GetEntry(view, key, &row, &there)) return e;
    // The key is passed beside the row because GetEntry leaves row.key empty.
    if (there) found(key, row);
  }
  return Error();
}

Error Backend::ApplyEntryChanges(uint32_t view, const EntryChanges& changes) {
  // Deletes come first: a rewritten row has its key in both lists, and inserting it while the old
  // row is there would fail with kDamaged.
  for (std::string_view key : changes.deleted) {
    if (Error e = DeleteEntry(view, key)) return e;
  }
  for (const EntryRow& row : changes.inserted) {
    if (Error e = InsertEntry(view, row)) return e;
  }
  for (const auto& [key, refs] : changes.refs) {
    if (Error e = SetEntryRefs(view, key, refs)) return e;
  }
  return Error();
}

// Costs a scan of every document. The facts are reset first, so an empty store gives 0 documents
// and the fields not counted here keep their defaults.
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

Error Backend::OpenRangeCursor(uint32_t view, const std::string* after, std::string_view /*last*/,
                               bool* bounded, std::unique_ptr<EntryCursor>* cursor) {
  *bounded = false;
  return OpenEntryCursor(view, after, cursor);
}

Error Backend::OpenReadGroup(size_t /*count*/, std::vector<std::unique_ptr<Backend>>* out) {
  // Empty without an error means no group, and the caller reads on one connection.
  out->clear();
  return Error();
}

}  // namespace store
