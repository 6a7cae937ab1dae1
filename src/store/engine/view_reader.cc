// A view reader: its own connection holding one snapshot, and a cursor walking the view's index
// rows in key order from batch to batch; with the view's split keys, more connections on the
// same snapshot ("lanes"), each walking one range of the keys at a time.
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

namespace {

// Copies rows while their entries fit one batch and, for a range, while their keys are within
// its upper bound.
struct RowSink final : EntrySink {
  RowBatch* rows = nullptr;
  const std::string_view* limit = nullptr;  // the range's last key; null for none
  size_t entry_bytes = 0;
  size_t last_key_at = 0;
  size_t last_key_size = 0;
  bool full = false;
  bool past = false;  // a row after the range was met: `next`, its key in next_key
  EntryRow next;
  std::string next_key;
  bool Take(const EntryRow& row) override {
    if (limit != nullptr && row.key > *limit) {
      past = true;
      next = row;
      next_key.assign(row.key);
      return false;
    }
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

// The walk in ranges must be the single walk cut in pieces, row for row, whatever the storage
// holds: the rows of the next range must begin with the row that followed this range's last
// (the one past its upper bound `limit`), or, when this range ran to the end of the rows, there
// must be none. A sound index always passes; a damaged one that fails leaves the single reader
// to find, and report, what the walk meets there.
Error CheckJoin(Backend* snapshot, uint32_t view_id, std::string_view limit, const RowSink& ended) {
  const std::string after(limit);
  std::unique_ptr<EntryCursor> probe;
  if (Error e = snapshot->OpenEntryCursor(view_id, &after, &probe)) return e;
  struct FirstRow final : EntrySink {
    bool found = false;
    EntryRow row;
    std::string key;
    bool Take(const EntryRow& r) override {
      if (found) return false;
      found = true;
      row = r;
      key.assign(r.key);
      return true;
    }
  } first;
  bool exhausted = false;
  if (Error e = probe->Feed(&first, &exhausted)) return e;
  const bool joined = ended.past ? first.found && first.key == ended.next_key &&
                                       first.row.id == ended.next.id &&
                                       first.row.checksum == ended.next.checksum
                                 : !first.found;
  return joined ? Error() : DamagedIndex(view_id);
}

}  // namespace

struct ViewReader::State {
  // Its own connections, each holding the one read transaction: [0] for ReadRows, and each
  // a lane.
  std::vector<std::unique_ptr<Backend>> snapshots;
  std::unique_ptr<EntryCursor> cursor;  // where the last batch stopped; null before the first
                                        // batch, after a rewind and after a failed batch
  uint32_t view_id = 0;
  uint64_t expected = 0;  // the rows the index holds, as the writers counted them
  uint64_t read = 0;      // rows handed out since the start
  bool started = false;   // last_key is valid
  bool done = false;
  std::string last_key;  // of the last row handed out
  uint32_t skip = 0;     // rows after last_key handed out already (MoveTo), to be passed over
  RowBatch scratch;      // ReadBatch's rows

  // The split keys, as (offset, size) into the stored value; none with a single lane.
  std::string split_value;
  std::vector<std::pair<uint32_t, uint32_t>> splits;
  std::string_view Split(size_t i) const {
    return std::string_view(split_value).substr(splits[i].first, splits[i].second);
  }

  struct Lane {
    std::unique_ptr<EntryCursor> cursor;  // null until its range's first read, and after its last
    bool started = false;                 // last_key is the key before the next row
    bool done = false;
    bool has_limit = false;
    std::string_view limit;  // the range's last key, in split_value
    std::string last_key;
  };
  std::vector<Lane> lanes;
};

Error Database::OpenViewReader(uint32_t view_id, std::unique_ptr<ViewReader>* reader) {
  auto state = std::make_unique<ViewReader::State>();
  state->view_id = view_id;
  // Read before the snapshot is taken: any key is a valid place to cut the walk, whatever was
  // written since. A view without usable split keys is read as one range.
  bool have_splits = false;
  if (backend_->GetMeta(SplitKeysName(view_id), &state->split_value, &have_splits) ||
      !have_splits || !DecodeSplitKeys(state->split_value, &state->splits)) {
    state->splits.clear();
  }
  const size_t lanes = std::min(ReadLanes(), state->splits.size() + 1);
  // A group that cannot be had at once leaves the reader on one connection; its failure is no
  // failure of the listing, which that connection meets again if it is real.
  if (lanes > 1 && backend_->OpenReadGroup(lanes, &state->snapshots)) state->snapshots.clear();
  if (state->snapshots.empty()) {
    state->splits.clear();
    state->split_value.clear();
    std::unique_ptr<Backend> snapshot;
    if (Error e = backend_->OpenReadConnection(&snapshot)) return e;
    if (Error e = snapshot->BeginRead()) return e;
    state->snapshots.push_back(std::move(snapshot));
  }
  state->lanes.resize(state->snapshots.size());
  bool found = false;
  if (Error e = state->snapshots[0]->GetViewEntryCount(view_id, &state->expected, &found)) {
    return e;
  }
  if (!found) return Error(kViewNotFound, "view number " + std::to_string(view_id));
  reader->reset(new ViewReader(std::move(state)));
  return Error();
}

ViewReader::ViewReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ViewReader::~ViewReader() {
  StopRanges();
  state_->cursor.reset();
  for (auto& snapshot : state_->snapshots) snapshot->EndRead();
}

void ViewReader::Rewind() { MoveTo(0, nullptr, 0, false); }

bool ViewReader::AtStart() const {
  const State& s = *state_;
  return !s.started && s.read == 0 && s.skip == 0 && !s.done && !s.cursor;
}

void ViewReader::RestartAt(const RowBatch& rows) {
  MoveTo(rows.rows_before, rows.has_previous ? &rows.previous_key : nullptr, 0, false);
}

void ViewReader::MoveTo(uint64_t rows, const std::string* after, uint32_t skip, bool end) {
  State& s = *state_;
  s.cursor.reset();
  s.read = rows;
  s.started = after != nullptr;
  s.last_key = after != nullptr ? *after : std::string();
  s.skip = end ? 0 : skip;
  s.done = end;
}

size_t ViewReader::Lanes() const { return state_->lanes.size(); }
size_t ViewReader::Ranges() const { return state_->splits.size() + 1; }
uint64_t ViewReader::ExpectedRows() const { return state_->expected; }

void ViewReader::StartRange(size_t lane, size_t range) {
  State& s = *state_;
  State::Lane& l = s.lanes[lane];
  l.cursor.reset();
  l.done = false;
  l.started = range > 0;
  l.last_key = range > 0 ? std::string(s.Split(range - 1)) : std::string();
  l.has_limit = range < s.splits.size();
  l.limit = l.has_limit ? s.Split(range) : std::string_view();
}

void ViewReader::StopRanges() {
  for (State::Lane& lane : state_->lanes) lane.cursor.reset();
}

Error ViewReader::ReadRange(size_t lane, RowBatch* rows, bool* more) {
  State& s = *state_;
  State::Lane& l = s.lanes[lane];
  rows->rows.clear();
  rows->count = 0;
  rows->view_id = s.view_id;
  rows->has_previous = l.started;
  rows->previous_key = l.last_key;
  rows->rows_before = 0;
  rows->last_key.clear();
  *more = false;
  if (l.done) return Error();
  if (!l.cursor) {
    if (Error e = s.snapshots[lane]->OpenEntryCursor(s.view_id, l.started ? &l.last_key : nullptr,
                                                     &l.cursor)) {
      return e;
    }
  }
  RowSink sink;
  sink.rows = rows;
  if (l.has_limit) sink.limit = &l.limit;
  bool exhausted = false;
  Error e = l.cursor->Feed(&sink, &exhausted);
  if (!e && sink.full && rows->count == 0) e = DamagedIndex(s.view_id);  // larger than a batch
  if (e) {
    l.cursor.reset();
    rows->rows.clear();
    rows->count = 0;
    return e;
  }
  if (!e && (exhausted || sink.past) && l.has_limit) {
    e = CheckJoin(s.snapshots[lane].get(), s.view_id, l.limit, sink);
  }
  if (e) {
    l.cursor.reset();
    rows->rows.clear();
    rows->count = 0;
    return e;
  }
  exhausted = exhausted || sink.past;
  if (rows->count > 0) {
    l.last_key.assign(rows->rows, sink.last_key_at, sink.last_key_size);
    l.started = true;
    rows->last_key = l.last_key;
  }
  l.done = exhausted;
  if (exhausted) l.cursor.reset();
  *more = !exhausted;
  return Error();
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
  rows->last_key.clear();
  *more = false;
  if (s.done) return Error();
  if (!s.cursor) {
    if (Error e = s.snapshots[0]->OpenEntryCursor(s.view_id, s.started ? &s.last_key : nullptr,
                                                  &s.cursor)) {
      return e;
    }
  }
  bool exhausted = false;
  Error e;
  if (s.skip > 0) e = Skip(&exhausted);
  RowSink sink;
  sink.rows = rows;
  if (!e && !exhausted) e = s.cursor->Feed(&sink, &exhausted);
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
    rows->last_key = s.last_key;
  }
  s.read += count;
  s.done = exhausted;
  if (exhausted) s.cursor.reset();
  *more = !exhausted;
  return Error();
}

// Passes over the rows that MoveTo said were handed out, as far as the last of them.
Error ViewReader::Skip(bool* exhausted) {
  State& s = *state_;
  struct SkipSink final : EntrySink {
    uint32_t left = 0;
    std::string* last_key = nullptr;
    bool Take(const EntryRow& row) override {
      if (left == 0) return false;
      last_key->assign(row.key);
      --left;
      return true;
    }
  } sink;
  std::string last_key;
  sink.left = s.skip;
  sink.last_key = &last_key;
  if (Error e = s.cursor->Feed(&sink, exhausted)) return e;
  // Those rows were there: a reader of this snapshot handed them out.
  if (sink.left > 0) return DamagedIndex(s.view_id);
  s.last_key = std::move(last_key);
  s.started = true;
  s.skip = 0;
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
