// Splitting CPU-bound work of a bulk index build over a few threads. Each call returns only when
// all of its work is done; nothing outlives it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace store {

// Threads worth using for a bulk job on this machine, at least 1.
inline size_t BulkWorkers() {
  size_t n = std::thread::hardware_concurrency();
  return std::clamp<size_t>(n, 1, 8);
}

// Calls body(worker, begin, end) on `workers` contiguous slices of [0, n), worker 0 on the
// calling thread. `body` must not throw.
template <typename Body>
void ParallelFor(size_t n, size_t workers, const Body& body) {
  workers = std::max<size_t>(1, std::min(workers, n));
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (size_t w = 1; w < workers; ++w) {
    threads.emplace_back(
        [&body, n, workers, w] { body(w, n * w / workers, n * (w + 1) / workers); });
  }
  body(0, 0, n / workers);
  for (std::thread& t : threads) t.join();
}

// std::sort on slices in parallel, then merges of neighbouring slices, also in parallel.
template <typename Iterator, typename Less>
void ParallelSort(Iterator first, Iterator last, size_t workers, Less less) {
  const size_t n = static_cast<size_t>(last - first);
  if (workers <= 1 || n < 4096) {
    std::sort(first, last, less);
    return;
  }
  std::vector<size_t> bounds;
  for (size_t w = 0; w <= workers; ++w) bounds.push_back(n * w / workers);
  ParallelFor(workers, workers, [&](size_t, size_t begin, size_t end) {
    for (size_t s = begin; s < end; ++s) std::sort(first + bounds[s], first + bounds[s + 1], less);
  });
  while (bounds.size() > 2) {
    std::vector<size_t> merged;
    const size_t pairs = (bounds.size() - 1) / 2;
    ParallelFor(pairs, pairs, [&](size_t, size_t begin, size_t end) {
      for (size_t p = begin; p < end; ++p) {
        std::inplace_merge(first + bounds[2 * p], first + bounds[2 * p + 1],
                           first + bounds[2 * p + 2], less);
      }
    });
    for (size_t i = 0; i < bounds.size(); i += 2) merged.push_back(bounds[i]);
    if (merged.back() != bounds.back()) merged.push_back(bounds.back());
    bounds = std::move(merged);
  }
}

}  // namespace store
