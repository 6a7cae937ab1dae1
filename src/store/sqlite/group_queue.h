// Groups that a write rewrites, on their way to the table: the caller packs each group's rows,
// the queue has them compressed (EncodeGroup: LZ4) on a GroupEncoder's threads a batch at a time
// while the caller merges the changes of the groups after them, and stores them in the order
// packed. On the caller's thread alone, compressing was about an eighth of a daily import that
// rewrites most of a view's groups. Until Drain, the groups added since the last batch stored are
// not in the table: the caller drains before it reads where they go. Part of the SQLite backend:
// owned by one store of changes, used by its thread.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "store/error.h"
#include "store/sqlite/group_encoder.h"

namespace store {

class GroupQueue {
 public:
  // `put` stores one encoded group; `threads` as GroupEncoder's, started with the first batch.
  GroupQueue(std::function<Error(const PendingGroup&)> put, size_t threads)
      : put_(std::move(put)), encoder_(threads) {}
  GroupQueue(const GroupQueue&) = delete;
  GroupQueue& operator=(const GroupQueue&) = delete;

  // The next group to pack: its first key, rows and count are the caller's to fill (their
  // buffers kept from a group before); it is compressed and stored later.
  Error Add(PendingGroup** group);
  // Stores every group added, in order.
  Error Drain();

 private:
  // Waits for the batch under way and stores it.
  Error StoreEncoding();

  std::function<Error(const PendingGroup&)> put_;
  std::vector<PendingGroup> batches_[2];
  size_t filling_ = 0;                // the batch being packed
  size_t filled_ = 0;                 // its groups packed so far
  std::span<PendingGroup> encoding_;  // the other batch, under way
  bool started_ = false;              // a batch went to the encoder's threads
  GroupEncoder encoder_;              // last: its threads work on the batches
};

}  // namespace store
