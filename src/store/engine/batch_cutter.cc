#include "store/engine/batch_cutter.h"

#include <utility>

#include "util/coding.h"
#include "util/entry_format.h"

namespace store {

void BatchCutter::Begin(Piece* piece) {
  piece_ = piece;
  piece_bytes_ = 0;
  piece_taken_ = 0;
}

bool BatchCutter::Cut() {
  Piece& piece = *piece_;
  bool full = false;
  const uint32_t before = piece_taken_;
  if (count_ == 0 && piece_taken_ == 0) {
    // A piece that begins a batch goes into it whole, without a copy. The batch is whole there
    // when the piece's range goes on after it: the range's reader cut it where the single reader
    // would, from the same start.
    std::swap(batch_, piece.entries);
    count_ = piece.count;
    piece_taken_ = piece.count;
    full = piece.more;
  } else {
    if (batch_.capacity() < util::kMaxBatchBytes) batch_.reserve(util::kMaxBatchBytes);
    const char* entries = piece.entries.data();
    const size_t room = util::kMaxBatchBytes - batch_.size();
    size_t at = piece_bytes_;
    // Each entry is its id (4 bytes) and its summary, whose first two bytes are its size.
    while (piece_taken_ < piece.count) {
      const size_t entry = 4 + size_t{util::DecodeFixed16(entries + at + 4)};
      if (at + entry - piece_bytes_ > room) {
        full = true;
        break;
      }
      at += entry;
      ++piece_taken_;
    }
    batch_.append(piece.entries, piece_bytes_, at - piece_bytes_);
    count_ += piece_taken_ - before;
    piece_bytes_ = at;
  }
  rows_ += piece_taken_ - before;
  if (piece_taken_ == piece.count) {
    if (piece.count > 0) whole_ = WalkPosition{0, true, piece.rows.last_key, 0};
    piece_ = nullptr;
  }
  return full;
}

void BatchCutter::Finish(std::string* entries, uint32_t* count, WalkPosition* after) {
  if (piece_ != nullptr && piece_taken_ > 0) {
    // Cut inside a piece: after the key before the piece and the entries taken from it.
    const RowBatch& rows = piece_->rows;
    *after = WalkPosition{rows_, rows.has_previous, rows.previous_key, piece_taken_};
  } else {
    *after = whole_;
    after->rows = rows_;
  }
  std::swap(*entries, batch_);
  *count = count_;
  batch_.clear();
  count_ = 0;
}

}  // namespace store
