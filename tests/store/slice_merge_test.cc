/*
 * Checks that merging sorted runs slice by slice gives the same row order as sorting all the rows
 * at once. Runs builds the input from a seed, and the reference order by pooling its runs and
 * sorting them. One test merges the slices itself, last to first; the other has three threads
 * merge them while the main thread takes slices in order. Both fill one array sized for all rows,
 * where slice k covers begin(k) up to begin(k + 1).
 */
#include "store/engine/slice_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/engine/row_sort.h"

namespace store {
namespace {

// Runs of rows as a build's workers leave them: each sorted, of unequal lengths (some empty),
// their keys drawn from one space, with views and shared prefixes as categories make them.
struct Runs {
  RowArena arena;
  std::vector<std::vector<RowRef>> rows;

  Runs(size_t count, size_t longest, unsigned seed) : rows(count) {
    std::mt19937 random(seed);
    uint32_t id = 0;
    for (size_t r = 0; r < count; ++r) {
      // Run 1 is empty and the others cycle through three lengths: with longest = 2000, run 0 gets
      // 2000 rows, run 2 gets 668 and run 4 gets 1334.
      const size_t n = r == 1 ? 0 : longest - (longest / 3) * (r % 3);
      for (size_t i = 0; i < n; ++i) {
        const unsigned v = random();
        // The id at the end makes each key distinct, so no two rows tie and there is only one
        // right order.
        std::string key = std::string(v % 4 == 0 ? 30 : 2, static_cast<char>('A' + v % 3)) +
                          std::to_string(v % 100003) + '\0' + std::to_string(++id);
        rows[r].push_back(arena.Add(1 + v % 2, id, key, "s"));
      }
      SortRows(rows[r]);
    }
  }
  std::vector<std::span<const RowRef>> Spans() const {
    return std::vector<std::span<const RowRef>>(rows.begin(), rows.end());
  }
  // Rows are identified by address, so a merge must hand back the same row pointers, not copies.
  std::vector<const uint8_t*> Expected() const {
    std::vector<RowRef> all;
    for (const auto& run : rows) all.insert(all.end(), run.begin(), run.end());
    std::sort(all.begin(), all.end(), RowLess);
    std::vector<const uint8_t*> order;
    for (const RowRef& ref : all) order.push_back(ref.row);
    return order;
  }
};

TEST(SliceMergeTest, SlicesMergedInAnyOrderMakeTheOneMergedOrder) {
  // {runs, rows in the longest, slices}: one run, no rows, more slices than rows, many slices.
  struct Case {
    size_t runs, longest, slices;
  };
  for (const Case c :
       {Case{1, 500, 4}, Case{3, 0, 4}, Case{4, 3, 16}, Case{8, 2000, 64}, Case{5, 1000, 1}}) {
    SCOPED_TRACE(std::to_string(c.runs) + " runs, " + std::to_string(c.slices) + " slices");
    const Runs runs(c.runs, c.longest, static_cast<unsigned>(c.runs * 7 + c.slices));
    const SliceMerge merge(runs.Spans(), c.slices);
    const std::vector<const uint8_t*> expected = runs.Expected();
    ASSERT_EQ(merge.rows(), expected.size());
    ASSERT_EQ(merge.begin(0), 0u);
    std::vector<const uint8_t*> order(merge.rows(), nullptr);
    uint64_t bytes = 0, expected_bytes = 0;
    for (size_t k = merge.slices(); k-- > 0;) {
      // Equal begins are allowed: 4 runs with longest = 3 give 3 + 0 + 1 + 3 = 7 rows for 16
      // slices.
      ASSERT_LE(merge.begin(k), merge.begin(k + 1));
      bytes += merge.Merge(k, order.data());
    }
    for (const uint8_t* row : expected) expected_bytes += PackedSize(row);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(bytes, expected_bytes);
  }
}

TEST(SliceMergeTest, AConsumerTakesEachSliceOnceItIsMergedAndMayStopTheRest) {
  const Runs runs(8, 3000, 11);
  const SliceMerge merge(runs.Spans(), 48);
  const std::vector<const uint8_t*> expected = runs.Expected();
  for (const bool stop_early : {false, true}) {
    SCOPED_TRACE(stop_early ? "stopped after a few slices" : "taken to the end");
    std::vector<const uint8_t*> order(merge.rows(), nullptr);
    MergedSlices slices(merge, order.data());
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&slices] { slices.Work(); });
    const size_t taken = stop_early ? 5 : merge.slices();
    for (size_t k = 0; k < taken; ++k) {
      ASSERT_TRUE(slices.Wait(k));
      // Workers may still be writing other slices into order, so only the range just waited for is
      // read.
      for (size_t i = merge.begin(k); i < merge.begin(k + 1); ++i) {
        ASSERT_EQ(order[i], expected[i]) << i;
      }
    }
    slices.Stop();
    for (std::thread& t : threads) t.join();
    // A slice merged by then is whole; one left unmerged is not handed out.
    for (size_t k = taken; k < merge.slices(); ++k) {
      // The workers have been joined, so Wait must return false for an unmerged slice instead of
      // blocking. How many were merged depends on timing, so either answer is accepted.
      if (!slices.Wait(k)) continue;
      for (size_t i = merge.begin(k); i < merge.begin(k + 1); ++i) {
        ASSERT_EQ(order[i], expected[i]) << i;
      }
    }
  }
}

}  // namespace
}  // namespace store
