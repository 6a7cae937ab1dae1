// Encodes the groups of a run packed into an empty view (EncodeGroup: LZ4) on threads of its
// own, a batch at a time, while the caller packs the next batch and stores the one before: on
// the caller's thread alone, compressing a large view's groups was most of the build's serial
// tail. A batch's blobs are what EncodeGroup gives, stored in the order packed, so the file is
// the same. Threads start with the first batch handed over, so a short run makes none. Part of
// the SQLite backend: owned by one run, used by its thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "util/worker_pool.h"

namespace store {

// A group on its way: its first key, its rows as AppendGroupRow packs them, and its blob.
struct PendingGroup {
  std::string first;
  std::string rows;
  size_t count = 0;
  std::string blob;
};

class GroupEncoder {
 public:
  // Up to `threads` threads (none: Start encodes on the caller's thread).
  explicit GroupEncoder(size_t threads) : most_threads_(threads) {}
  ~GroupEncoder() = default;  // the pool waits for the batch under way
  GroupEncoder(const GroupEncoder&) = delete;
  GroupEncoder& operator=(const GroupEncoder&) = delete;

  // Starts encoding every group of `batch` into its blob; the caller leaves the groups alone
  // until Wait.
  void Start(std::span<PendingGroup> batch);
  // Waits for the batch started last; false when encoding it ran out of memory.
  bool Wait();

 private:
  // Encodes groups of the batch from next_ on until none are left.
  void Work();

  const size_t most_threads_;
  std::span<PendingGroup> batch_;  // under way
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::unique_ptr<util::WorkerPool> pool_;  // last: its threads work on the above
};

}  // namespace store
