// The merge of a bulk build's sorted runs of row references, cut into slices of the key space so
// that several threads merge it at once, each slice into its own stretch of one array. SliceMerge
// is the plan (where each slice begins in every run and in the merged order) and the merge of one
// slice; it is read-only once made, so any thread may merge any slice. MergedSlices hands slices
// out to a pool's threads in key order and lets one consumer take each slice as soon as it is
// merged, so that writing the first rows need not wait for the last to be merged. Both are owned
// by one index build; the runs and the array must outlive them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "store/engine/packed_rows.h"

namespace store {

class SliceMerge {
 public:
  // Cuts the runs (each in index order) into `slices` slices (at least one) at rows of the
  // longest run, so that the slices are about as long as one another.
  SliceMerge(std::vector<std::span<const RowRef>> runs, size_t slices);

  size_t slices() const { return starts_.size() - 1; }
  size_t rows() const { return starts_.back(); }
  // Where slice k begins in the merged order; begin(slices()) is rows().
  size_t begin(size_t k) const { return starts_[k]; }
  // Merges slice k into order[begin(k), begin(k + 1)); returns the slice's packed bytes.
  // Throws std::bad_alloc.
  uint64_t Merge(size_t k, const uint8_t** order) const;

 private:
  std::vector<std::span<const RowRef>> runs_;
  std::vector<size_t> bounds_;  // bounds_[r * (slices() + 1) + k]: where slice k begins in run r
  std::vector<size_t> starts_;
};

class MergedSlices {
 public:
  MergedSlices(const SliceMerge& merge, const uint8_t** order);

  // On a pool's threads, each at once: merges the slices not yet taken, in key order, until none
  // is left or Stop. Never throws: a failure makes Wait return false.
  void Work();
  // Until slice k is merged; false when a merge failed or the work was stopped.
  bool Wait(size_t k);
  // The slices not yet taken are left unmerged.
  void Stop();

 private:
  const SliceMerge& merge_;
  const uint8_t** order_;
  std::atomic<size_t> next_{0};  // the first slice no thread has taken
  std::mutex mutex_;
  std::condition_variable merged_;
  std::vector<char> done_;  // under the mutex, per slice
  bool failed_ = false;     // under the mutex
  bool stopped_ = false;    // under the mutex
};

}  // namespace store
