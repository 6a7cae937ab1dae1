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

}  // namespace store
