// Cutting a walk read in ranges back into the batches of the single walk. The single reader cuts
// the walk from its first entry on: as many entries as fit in kMaxBatchBytes, the next one that
// does not opening the next batch. A range's reader cuts its range the same way, but from where
// the range begins; the cutter takes the ranges' pieces in key order and cuts their entries
// again, so that every batch begins where the single reader's would (the listing shows where a
// batch begins). It knows nothing of threads or readers; the scan (view_scan.h) feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/engine/row_batch.h"

namespace store {

// A place in the walk: after `rows` rows, which end `skip` rows past the key `after` (past none,
// from the first row, when !started). ViewRows::MoveTo puts a walk there.
struct WalkPosition {
  uint64_t rows = 0;
  bool started = false;
  std::string after;
  uint32_t skip = 0;
};

// The entries of one RowBatch of a range, assembled.
struct Piece {
  RowBatch rows;  // the keys around the entries: previous_key (when has_previous) and last_key
  std::string entries;  // laid out as in a batch: each its id (4 bytes), then its summary
  uint32_t count = 0;
  bool more = false;  // its range goes on after it
};

class BatchCutter {
 public:
  BatchCutter() = default;

  // Starts on the next piece in key order, which the cutter borrows (and may take the entries
  // of) until UsedUp. Only when the one before is used up.
  void Begin(Piece* piece);
  // Moves what fits of the piece into the batch being cut; true when that batch is full, so that
  // Finish is next.
  bool Cut();
  // Every entry of the piece is in a batch, and Begin may take the next one.
  bool UsedUp() const { return piece_ == nullptr; }
  // Rows of the walk cut so far, in the batches handed out and the one being cut.
  uint64_t rows() const { return rows_; }

  // Hands out the batch being cut (replacing `entries`), its entry count, and the place in the
  // walk after its last entry; the next batch starts empty.
  void Finish(std::string* entries, uint32_t* count, WalkPosition* after);

 private:
  std::string batch_;  // the batch being cut
  uint32_t count_ = 0;
  uint64_t rows_ = 0;
  WalkPosition whole_;      // after the last piece used up
  Piece* piece_ = nullptr;  // the piece being cut
  size_t piece_bytes_ = 0;  // of its entries, those already in a batch
  uint32_t piece_taken_ = 0;
};

}  // namespace store
