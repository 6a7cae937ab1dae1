// The plain forms of the write paths that a backend may speed up: every row through InsertEntry.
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

Error Backend::BeginBulkEntries() { return Error(); }
Error Backend::StageEntry(uint32_t view, const EntryRow& row) { return InsertEntry(view, row); }
Error Backend::FinishBulkEntries() { return Error(); }
void Backend::CancelBulkEntries() {}

}  // namespace store
