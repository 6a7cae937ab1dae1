/*
 * Cuts sorted runs at shared splitter rows so that each slice can be merged independently, and
 * passes finished slices from worker threads to a consumer. The constructor fixes every bound, and
 * Merge only reads them. Work claims slice numbers from an atomic counter and records each outcome
 * under mutex_, where Wait looks for it.
 */
#include "store/engine/slice_merge.h"

#include <algorithm>
#include <new>

namespace store {

SliceMerge::SliceMerge(std::vector<std::span<const RowRef>> runs, size_t slices)
    : runs_(std::move(runs)) {
  std::span<const RowRef> cut;
  for (const auto& run : runs_) {
    if (run.size() > cut.size()) cut = run;
  }
  if (slices == 0 || cut.empty()) slices = 1;
  bounds_.resize(runs_.size() * (slices + 1));
  starts_.assign(slices + 1, 0);
  for (size_t r = 0; r < runs_.size(); ++r) {
    for (size_t k = 0; k <= slices; ++k) {
      size_t at = runs_[r].size();
      if (k == 0) {
        at = 0;
      } else if (k < slices) {
        // The same splitter cuts every run, and lower_bound puts rows equal to it in slice k or
        // later in all of them, so the slices joined in turn are in order. With 8 rows in the
        // longest run and 4 slices, the splitters are its rows 2, 4 and 6.
        const RowRef& splitter = cut[cut.size() * k / slices];
        at = static_cast<size_t>(
            std::lower_bound(runs_[r].begin(), runs_[r].end(), splitter,
                             [](const RowRef& a, const RowRef& b) { return RowLess(a, b); }) -
            runs_[r].begin());
      }
      bounds_[r * (slices + 1) + k] = at;
      starts_[k] += at;
    }
  }
}

uint64_t SliceMerge::Merge(size_t k, const uint8_t** order) const {
  const size_t n = slices();
  RefMerge merge;
  for (size_t r = 0; r < runs_.size(); ++r) {
    const size_t begin = bounds_[r * (n + 1) + k], end = bounds_[r * (n + 1) + k + 1];
    merge.Add(runs_[r].subspan(begin, end - begin));
  }
  const uint8_t** out = order + starts_[k];
  uint64_t bytes = 0;
  while (const uint8_t* row = merge.Next()) {
    bytes += PackedSize(row);
    *out++ = row;
  }
  return bytes;
}

MergedSlices::MergedSlices(const SliceMerge& merge, const uint8_t** order)
    : merge_(merge), order_(order), done_(merge.slices(), 0) {}

void MergedSlices::Work() {
  for (;;) {
    // Relaxed is enough: the counter only has to give each number out once, and mutex_ publishes
    // the merged rows.
    const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= merge_.slices()) return;
    bool ok = true;
    // No exception may leave a worker thread.
    try {
      merge_.Merge(k, order_);
    } catch (...) {
      ok = false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ok) {
        done_[k] = 1;
      } else {
        failed_ = true;
      }
    }
    merged_.notify_all();
    if (!ok) return;
  }
}

bool MergedSlices::Wait(size_t k) {
  std::unique_lock<std::mutex> lock(mutex_);
  merged_.wait(lock, [&] { return done_[k] || failed_ || stopped_; });
  // A failure in one slice makes the wait for any slice false, but a slice merged before Stop
  // still counts.
  return done_[k] && !failed_;
}

void MergedSlices::Stop() {
  // Merges already under way run to their end, so order_ must outlive them.
  next_.store(merge_.slices(), std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  merged_.notify_all();
}

}  // namespace store
