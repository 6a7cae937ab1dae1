#include "store/engine/view_rows.h"

#include <algorithm>
#include <cstring>

#include "store/engine/database_internal.h"
#include "util/coding.h"
#include "util/entry_format.h"

namespace store {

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
    if (limit != nullptr && CompareKeys(row.key, *limit) > 0) {
      past = true;
      next = row;
      next_key.assign(row.key);
      return false;
    }
    if (entry_bytes + 4 + row.summary.size() > util::kMaxBatchBytes) {
      full = true;
      return false;
    }
    uint32_t header[4] = {row.checksum, static_cast<uint32_t>(row.key.size()),
                          static_cast<uint32_t>(row.summary.size()), 0};
    util::EncodeFixed32(reinterpret_cast<uint8_t*>(&header[3]), row.id);
    // Appended piece by piece: a resize first would clear the bytes only to write them again.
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

void ResetRows(uint32_t view_id, bool has_previous, const std::string& previous_key,
               uint64_t rows_before, RowBatch* rows) {
  rows->rows.clear();
  rows->count = 0;
  rows->view_id = view_id;
  rows->has_previous = has_previous;
  rows->previous_key = previous_key;
  rows->rows_before = rows_before;
  rows->last_key.clear();
}

}  // namespace

Error ViewRows::Open(Backend* backend, uint32_t view_id, size_t lanes,
                     std::unique_ptr<ViewRows>* out) {
  std::unique_ptr<ViewRows> rows(new ViewRows());
  rows->view_id_ = view_id;
  // Read before the snapshot is taken: any key is a valid place to cut the walk, whatever was
  // written since. A view without usable split keys is read as one range.
  bool have_splits = false;
  if (backend->GetMeta(SplitKeysName(view_id), &rows->split_value_, &have_splits) || !have_splits ||
      !DecodeSplitKeys(rows->split_value_, &rows->splits_)) {
    rows->splits_.clear();
  }
  if (rows->splits_.empty() && rows->ReadWhole(backend)) {
    rows->lanes_.resize(1);
    *out = std::move(rows);
    return Error();
  }
  lanes = std::min(lanes, rows->splits_.size() + 1);
  // A group that cannot be had at once leaves the reader on one connection; its failure is no
  // failure of the listing, which that connection meets again if it is real.
  if (lanes > 1 && backend->OpenReadGroup(lanes, &rows->snapshots_)) rows->snapshots_.clear();
  if (rows->snapshots_.empty()) {
    rows->splits_.clear();
    rows->split_value_.clear();
    std::unique_ptr<Backend> snapshot;
    // The listing asks nothing else of `backend` while it reads.
    if (Error e = backend->BorrowReadConnection(&snapshot)) return e;
    if (Error e = snapshot->BeginRead()) return e;
    rows->snapshots_.push_back(std::move(snapshot));
  }
  rows->lanes_.resize(rows->snapshots_.size());
  rows->reader_ = rows->snapshots_[0].get();
  bool found = false;
  if (Error e = rows->snapshots_[0]->GetViewEntryCount(view_id, &rows->expected_, &found)) {
    return e;
  }
  if (!found) return Error(kViewNotFound, "view number " + std::to_string(view_id));
  *out = std::move(rows);
  return Error();
}

// A batch holds at most this many rows (each entry takes at least its 4-byte header), so a
// view with more is not tried whole.
constexpr uint64_t kMostRowsInABatch = util::kMaxBatchBytes / 4;

bool ViewRows::ReadWhole(Backend* backend) {
  // Inside a transaction of its own (a read or a write), the connection is the caller's.
  if (backend->InWrite() || backend->BeginRead()) return false;
  bool found = false;
  bool whole = false;
  if (!backend->GetViewEntryCount(view_id_, &expected_, &found) && found &&
      expected_ <= kMostRowsInABatch) {
    reader_ = backend;
    bool more = true;
    // A failed read is the walk's failure, as it would be on a connection of its own: kept for
    // the first batch to report, never tried again on another connection (a read that waited
    // for a lock and was cancelled would wait there again).
    whole_failure_ = ReadRows(&whole_rows_, &more);
    cursor_.reset();
    reader_ = nullptr;
    whole = whole_failure_ || !more;
  }
  backend->EndRead();
  if (!whole) whole_rows_ = RowBatch();
  whole_ = whole;
  // Handed out again from the start by the first ReadRows, or read there on another connection.
  MoveTo(0, nullptr, 0, false);
  return whole;
}

ViewRows::~ViewRows() {
  StopRanges();
  cursor_.reset();
  for (auto& snapshot : snapshots_) snapshot->EndRead();
}

void ViewRows::Rewind() { MoveTo(0, nullptr, 0, false); }

bool ViewRows::AtStart() const {
  return !started_ && read_ == 0 && skip_ == 0 && !done_ && !cursor_;
}

void ViewRows::RestartAt(const RowBatch& rows) {
  MoveTo(rows.rows_before, rows.has_previous ? &rows.previous_key : nullptr, 0, false);
}

void ViewRows::MoveTo(uint64_t rows, const std::string* after, uint32_t skip, bool end) {
  cursor_.reset();
  read_ = rows;
  started_ = after != nullptr;
  last_key_ = after != nullptr ? *after : std::string();
  skip_ = end ? 0 : skip;
  done_ = end;
}

void ViewRows::StartRange(size_t lane, size_t range) {
  Lane& l = lanes_[lane];
  l.cursor.reset();
  l.done = false;
  l.started = range > 0;
  l.last_key = range > 0 ? std::string(Split(range - 1)) : std::string();
  l.has_limit = range < splits_.size();
  l.limit = l.has_limit ? Split(range) : std::string_view();
}

void ViewRows::StopRanges() {
  for (Lane& lane : lanes_) lane.cursor.reset();
}

Error ViewRows::ReadRange(size_t lane, RowBatch* rows, bool* more) {
  Lane& l = lanes_[lane];
  ResetRows(view_id_, l.started, l.last_key, 0, rows);
  *more = false;
  if (l.done) return Error();
  if (!l.cursor) {
    const std::string* after = l.started ? &l.last_key : nullptr;
    l.bounded = false;
    if (Error e = l.has_limit ? snapshots_[lane]->OpenRangeCursor(view_id_, after, l.limit,
                                                                  &l.bounded, &l.cursor)
                              : snapshots_[lane]->OpenEntryCursor(view_id_, after, &l.cursor)) {
      return e;
    }
  }
  RowSink sink;
  sink.rows = rows;
  if (l.has_limit) sink.limit = &l.limit;
  bool exhausted = false;
  Error e = l.cursor->Feed(&sink, &exhausted);
  if (!e && sink.full && rows->count == 0) e = DamagedIndex(view_id_);  // larger than a batch
  // A cursor the backend bounded ends where the range does, with the rows the single walk meets
  // up to there: it shows no row past it to join.
  if (!e && (exhausted || sink.past) && l.has_limit && !l.bounded) {
    e = CheckJoin(snapshots_[lane].get(), view_id_, l.limit, sink);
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
// rows as were written. A walk that goes past that count fails at the batch that does, before
// any of the rows past it is handed on.
Error ViewRows::ReadRows(RowBatch* rows, bool* more) {
  if (whole_ && whole_failure_) {
    // Nothing to read again: the read is over, and its failure stays the answer.
    ResetRows(view_id_, false, std::string(), 0, rows);
    *more = false;
    return whole_failure_;
  }
  if (whole_ && !done_) {
    // The view is this one batch, so the walk stands at its start (Rewind and RestartAt are the
    // only moves a walk on one lane makes) or after its end.
    *rows = whole_rows_;
    read_ = rows->count;
    started_ = rows->count > 0;
    last_key_ = rows->last_key;
    done_ = true;
    *more = false;
    return Error();
  }
  ResetRows(view_id_, started_, last_key_, read_, rows);
  *more = false;
  if (done_) return Error();
  if (!cursor_) {
    if (Error e = reader_->OpenEntryCursor(view_id_, started_ ? &last_key_ : nullptr, &cursor_)) {
      return e;
    }
  }
  bool exhausted = false;
  Error e;
  if (skip_ > 0) e = Skip(&exhausted);
  RowSink sink;
  sink.rows = rows;
  if (!e && !exhausted) e = cursor_->Feed(&sink, &exhausted);
  const uint32_t count = rows->count;
  if (!e && ((sink.full && count == 0) ||  // an entry larger than any batch
             read_ + count > expected_ || (exhausted && read_ + count != expected_))) {
    e = DamagedIndex(view_id_);
  }
  if (e) {
    // The cursor has moved on; the next call seeks again from the last row handed out.
    cursor_.reset();
    rows->rows.clear();
    rows->count = 0;
    return e;
  }
  if (count > 0) {
    last_key_.assign(rows->rows, sink.last_key_at, sink.last_key_size);
    started_ = true;
    rows->last_key = last_key_;
  }
  read_ += count;
  done_ = exhausted;
  if (exhausted) cursor_.reset();
  *more = !exhausted;
  return Error();
}

Error ViewRows::Skip(bool* exhausted) {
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
  sink.left = skip_;
  sink.last_key = &last_key;
  if (Error e = cursor_->Feed(&sink, exhausted)) return e;
  // Those rows were there: a reader of this snapshot handed them out.
  if (sink.left > 0) return DamagedIndex(view_id_);
  last_key_ = std::move(last_key);
  started_ = true;
  skip_ = 0;
  return Error();
}

}  // namespace store
