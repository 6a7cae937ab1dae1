// A view reader: the view's rows on a snapshot of their own (view_rows.h), read ahead of the
// caller by a scan (view_scan.h).
#include <memory>

#include "store/database.h"
#include "store/engine/view_rows.h"
#include "store/engine/view_scan.h"

namespace store {

struct ViewReader::State {
  std::unique_ptr<ViewRows> rows;
  std::unique_ptr<ViewScan> scan;  // borrows `rows`, so it is declared, and ends, after it
};

Error Database::OpenViewReader(uint32_t view_id, std::unique_ptr<ViewReader>* reader) {
  auto state = std::make_unique<ViewReader::State>();
  if (Error e = ViewRows::Open(backend_.get(), view_id, options_.read_lanes, &state->rows))
    return e;
  state->scan = std::make_unique<ViewScan>(
      state->rows.get(), options_.read_ahead == Options::ReadAhead::kOn, options_.read_threads);
  reader->reset(new ViewReader(std::move(state)));
  return Error();
}

ViewReader::ViewReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ViewReader::~ViewReader() = default;

Error ViewReader::ReadBatch(std::string* batch, uint32_t* count, bool* more) {
  return state_->scan->Next(batch, count, more);
}

void ViewReader::Rewind() {
  state_->scan->Cancel();
  state_->rows->Rewind();
}

}  // namespace store
