// A view reader: its own connection holding one snapshot, and a cursor walking the view's index
// rows in key order from batch to batch.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "store/backend/backend.h"
#include "store/backend/backend_factory.h"
#include "store/database.h"
#include "store/engine/collation.h"
#include "store/engine/database_internal.h"
#include "store/engine/document_codec.h"
#include "store/engine/engine_tuning.h"
#include "store/engine/index_builder.h"
#include "store/engine/index_rows.h"
#include "store/engine/view_entries.h"
#include "store/engine/view_record.h"
#include "util/coding.h"

namespace store {

// ViewReader -----------------------------------------------------------------------------------

struct ViewReader::State {
  std::unique_ptr<Backend> snapshot;    // its own connection, holding one read transaction
  std::unique_ptr<EntryCursor> cursor;  // where the last batch stopped; null before the first
                                        // batch, after a rewind and after a failed batch
  uint32_t view_id = 0;
  uint64_t expected = 0;  // the rows the index holds, as the writers counted them
  uint64_t read = 0;      // rows handed out since the start
  bool started = false;   // last_key is valid
  bool done = false;
  std::string last_key;  // of the last row handed out
  RowBatch scratch;      // ReadBatch's rows
};

Error Database::OpenViewReader(uint32_t view_id, std::unique_ptr<ViewReader>* reader) {
  auto state = std::make_unique<ViewReader::State>();
  state->view_id = view_id;
  if (Error e = backend_->OpenReadConnection(&state->snapshot)) return e;
  if (Error e = state->snapshot->BeginRead()) return e;
  bool found = false;
  if (Error e = state->snapshot->GetViewEntryCount(view_id, &state->expected, &found)) return e;
  if (!found) return Error(kViewNotFound, "view number " + std::to_string(view_id));
  reader->reset(new ViewReader(std::move(state)));
  return Error();
}

ViewReader::ViewReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ViewReader::~ViewReader() {
  state_->cursor.reset();
  state_->snapshot->EndRead();
}

void ViewReader::Rewind() {
  state_->cursor.reset();
  state_->started = false;
  state_->done = false;
  state_->read = 0;
  state_->last_key.clear();
}

void ViewReader::RestartAt(const RowBatch& rows) {
  state_->cursor.reset();
  state_->started = rows.has_previous;
  state_->last_key = rows.previous_key;
  state_->read = rows.rows_before;
  state_->done = false;
}

// Damage the storage does not notice on its own still shows: each row must pass its checksum
// and come strictly after the one before (AssembleBatch), and the walk must end with as many
// rows as were written (ReadRows).
Error ViewReader::ReadRows(RowBatch* rows, bool* more) {
  State& s = *state_;
  rows->rows.clear();
  rows->count = 0;
  rows->view_id = s.view_id;
  rows->has_previous = s.started;
  rows->previous_key = s.last_key;
  rows->rows_before = s.read;
  *more = false;
  if (s.done) return Error();
  if (!s.cursor) {
    if (Error e =
            s.snapshot->OpenEntryCursor(s.view_id, s.started ? &s.last_key : nullptr, &s.cursor)) {
      return e;
    }
  }
  // Copies rows while their entries fit one batch.
  struct RowSink final : EntrySink {
    RowBatch* rows;
    size_t entry_bytes = 0;
    size_t last_key_at = 0;
    size_t last_key_size = 0;
    bool full = false;
    bool Take(const EntryRow& row) override {
      if (entry_bytes + 4 + row.summary.size() > kMaxBatchBytes) {
        full = true;
        return false;
      }
      const uint32_t header[4] = {row.id, row.checksum, static_cast<uint32_t>(row.key.size()),
                                  static_cast<uint32_t>(row.summary.size())};
      std::string& out = rows->rows;
      out.append(reinterpret_cast<const char*>(header), kRowHeader);
      last_key_at = out.size();
      last_key_size = row.key.size();
      out.append(row.key);
      out.append(row.summary);
      entry_bytes += 4 + row.summary.size();
      ++rows->count;
      return true;
    }
  };
  RowSink sink;
  sink.rows = rows;
  bool exhausted = false;
  Error e = s.cursor->Feed(&sink, &exhausted);
  const uint32_t count = rows->count;
  if (!e && ((sink.full && count == 0) ||  // an entry larger than any batch
             s.read + count > s.expected || (exhausted && s.read + count != s.expected))) {
    e = DamagedIndex(s.view_id);
  }
  if (e) {
    // The cursor has moved on; the next call seeks again from the last row handed out.
    s.cursor.reset();
    rows->rows.clear();
    rows->count = 0;
    return e;
  }
  if (count > 0) {
    s.last_key.assign(rows->rows, sink.last_key_at, sink.last_key_size);
    s.started = true;
  }
  s.read += count;
  s.done = exhausted;
  if (exhausted) s.cursor.reset();
  *more = !exhausted;
  return Error();
}

Error ViewReader::ReadBatch(std::string* batch, uint32_t* count, bool* more) {
  *count = 0;
  *more = false;
  RowBatch& rows = state_->scratch;
  bool remain = false;
  if (Error e = ReadRows(&rows, &remain)) return e;
  if (Error e = AssembleBatch(rows, batch, count)) {
    RestartAt(rows);
    return e;
  }
  *more = remain;
  return Error();
}

}  // namespace store
