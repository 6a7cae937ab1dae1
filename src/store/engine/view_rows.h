// The rows of one view's index as one snapshot holds them, copied out batch by batch: a cursor
// walking them in key order from the first row on, and, for a view whose index builder recorded
// split keys, more connections on the same snapshot ("lanes"), each walking one range of the
// keys at a time. A ViewRows owns its connections; the scan (view_scan.h) schedules its reads.
//
// A view without split keys whose rows all fit one batch is read whole at Open instead, on the
// caller's connection in a read of its own that ends before Open returns: the ViewRows then
// holds those rows and no connection, and hands them out again from memory after a rewind. A
// failure of that read is reported by every ReadRows, since there is no snapshot left to read
// again.
//
// Threads: ReadRows and the calls that move the walk are made by one thread at a time; each lane
// is read by one thread at a time, apart from the others and from ReadRows (which reads on lane 0
// when no range does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/backend/backend.h"
#include "store/engine/row_batch.h"
#include "store/error.h"

namespace store {

class ViewRows {
 public:
  // The rows of view `view_id` on a snapshot of its own, read through connections that `backend`
  // opens: on up to `lanes` of them when the view has split keys and the store gives them at
  // once, on one otherwise. kViewNotFound when the snapshot holds no such view.
  static Error Open(Backend* backend, uint32_t view_id, size_t lanes,
                    std::unique_ptr<ViewRows>* out);
  ~ViewRows();
  ViewRows(const ViewRows&) = delete;
  ViewRows& operator=(const ViewRows&) = delete;

  // Copies the rows of the next batch out of the snapshot (replacing `rows`): as many as their
  // entries fit in kMaxBatchBytes. Fails (kDamaged) when the walk ends short of or goes past the
  // count its writers kept, or meets an entry larger than any batch, and then stays where it
  // was. After the rows fail their assembly, RestartAt(rows) makes the next call read them again.
  Error ReadRows(RowBatch* rows, bool* more);
  void RestartAt(const RowBatch& rows);
  // Goes back to the first row.
  void Rewind();
  // Whether the next ReadRows would read the first row.
  bool AtStart() const;
  // Whether the whole view was read at Open: ReadRows hands out its one batch from memory, so
  // the scan reads it on the caller's thread.
  bool Whole() const { return whole_; }

  // The walk in key ranges. The split keys cut the view into Ranges() ranges, each read on one
  // of Lanes() lanes; without them, or when the store could not give such connections at once (a
  // writer was at work), there is one lane and Ranges() is 1, and ReadRows is the way to read.
  size_t Lanes() const { return lanes_.size(); }
  size_t Ranges() const { return splits_.size() + 1; }
  // StartRange puts `lane` at the first row of `range`; ReadRange copies the next rows of that
  // range as ReadRows does, the rows of its first batch after the range's lower bound (which
  // AssembleBatch checks), and sets *more false after its last. A range's rows are no more than
  // ReadRows would put in a batch, but they start where the range does, so the caller cuts the
  // ranges' entries into batches again. ReadRange keeps no count and does not move the walk:
  // the caller adds up the rows it hands on, checks them against ExpectedRows(), puts the walk
  // after them with MoveTo when it stops, and leaves ReadRows to read and report any failure
  // again from there. StopRanges drops what every lane was reading.
  void StartRange(size_t lane, size_t range);
  Error ReadRange(size_t lane, RowBatch* rows, bool* more);
  void StopRanges();
  // The rows the index holds, as its writers counted them.
  uint64_t ExpectedRows() const { return expected_; }
  // Puts the walk after the first `rows` rows: those up to the key `*after` (from the first row
  // when null) and the `skip` rows after it; when `end`, after the last row.
  void MoveTo(uint64_t rows, const std::string* after, uint32_t skip, bool end);

 private:
  struct Lane {
    std::unique_ptr<EntryCursor> cursor;  // null until its range's first read, and after its last
    bool started = false;                 // last_key is the key before the next row
    bool done = false;
    bool has_limit = false;
    bool bounded = false;    // the cursor ends at limit (Backend::OpenRangeCursor)
    std::string_view limit;  // the range's last key, in split_value_
    std::string last_key;
  };

  ViewRows() = default;
  std::string_view Split(size_t i) const {
    return std::string_view(split_value_).substr(splits_[i].first, splits_[i].second);
  }
  // Passes over the rows that MoveTo said were handed out, as far as the last of them.
  Error Skip(bool* exhausted);
  // Reads the whole view into whole_rows_ on `backend`, in a read of its own, when it fits one
  // batch, leaving the walk at its start. A failure of the rows' read makes the view whole too,
  // that failure its every batch. False when the view is larger, or the read cannot be taken or
  // the view not found on `backend`: a connection of its own then tries again and reports.
  bool ReadWhole(Backend* backend);

  // Its own connections, each holding the one read transaction: [0] for ReadRows, and each a
  // lane.
  std::vector<std::unique_ptr<Backend>> snapshots_;
  std::unique_ptr<EntryCursor> cursor_;  // where the last batch stopped; null before the first
                                         // batch, after a move and after a failed batch
  Backend* reader_ = nullptr;            // what ReadRows reads on: snapshots_[0], or at Open
                                         // the caller's connection
  bool whole_ = false;
  RowBatch whole_rows_;  // every row of the view, when whole_
  Error whole_failure_;  // or why they could not be read
  uint32_t view_id_ = 0;
  uint64_t expected_ = 0;
  uint64_t read_ = 0;     // rows handed out since the start
  bool started_ = false;  // last_key_ is valid
  bool done_ = false;
  std::string last_key_;  // of the last row handed out
  uint32_t skip_ = 0;     // rows after last_key_ handed out already (MoveTo), to be passed over
  // The split keys, as (offset, size) into the stored value; none with a single lane.
  std::string split_value_;
  std::vector<std::pair<uint32_t, uint32_t>> splits_;
  std::vector<Lane> lanes_;
};

}  // namespace store
