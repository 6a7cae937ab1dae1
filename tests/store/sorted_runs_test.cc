#include "store/engine/sorted_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "store/engine/index_rows.h"
#include "store/engine/packed_rows.h"

namespace store {
namespace {

using Row = std::tuple<uint32_t, std::string, uint32_t, std::string>;  // view, key, id, summary

// Rows of two views whose keys share long prefixes, differ past their first eight bytes, hold
// zero bytes and include prefixes of one another, plus one row larger than any read buffer.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  std::mt19937 random(7);
  for (uint32_t i = 0; i < 3000; ++i) {
    std::string key = "prefix__" + std::to_string(random() % 100000);
    if (i % 7 == 0) key.push_back('\0');
    if (i % 11 == 0) key = key.substr(0, 1 + i % 9);
    key += std::to_string(i);  // distinct
    rows.emplace_back(1 + i % 2, key, i + 1, std::string(i % 50, 's'));
  }
  rows.emplace_back(1, "huge", 9999, std::string(3 << 20, 'h'));
  return rows;
}

// Writes one run as `pieces` stretches, each at its place in the run and on a thread of its own,
// the last started first, as the workers of a build write the stretches they merged.
Error WriteInPieces(SortedRuns* runs, const std::vector<RowRef>& refs, size_t pieces) {
  std::vector<const uint8_t*> rows;
  for (const RowRef& ref : refs) rows.push_back(ref.row);
  std::vector<size_t> cuts;
  for (size_t k = 0; k <= pieces; ++k) cuts.push_back(rows.size() * k / pieces);
  std::vector<uint64_t> offsets(pieces + 1);
  for (size_t k = 0; k < pieces; ++k) {
    offsets[k + 1] = offsets[k];
    for (size_t i = cuts[k]; i < cuts[k + 1]; ++i) offsets[k + 1] += PackedSize(rows[i]);
  }
  uint64_t begin = 0;
  if (Error e = runs->Reserve(offsets[pieces], &begin)) return e;
  std::vector<Error> errors(pieces);
  std::vector<std::thread> threads;
  for (size_t k = pieces; k-- > 0;) {
    threads.emplace_back([&, k] {
      std::vector<char> buffer;
      errors[k] = runs->WriteAt(begin + offsets[k],
                                std::span(rows).subspan(cuts[k], cuts[k + 1] - cuts[k]), &buffer);
    });
  }
  for (std::thread& t : threads) t.join();
  for (Error& e : errors) {
    if (e) return e;
  }
  return Error();
}

TEST(SortedRunsTest, MergedRunsComeBackInIndexOrderWithTheirChecksums) {
  std::vector<Row> rows = Rows();
  // {runs, pieces each run is written in, whether the last run stays in memory}
  for (auto [run_count, pieces, memory] : {std::tuple<size_t, size_t, bool>{1, 1, false},
                                           {5, 1, false},
                                           {200, 1, false},
                                           {1, 4, false},
                                           {5, 3, false},
                                           {1, 1, true},
                                           {5, 3, true}}) {
    SortedRuns runs;
    std::vector<RowArena> arenas(run_count);
    std::vector<const uint8_t*> held;  // the run in memory
    for (size_t r = 0; r < run_count; ++r) {
      std::vector<RowRef> refs;
      for (size_t i = r; i < rows.size(); i += run_count) {
        const auto& [view, key, id, summary] = rows[i];
        refs.push_back(arenas[r].Add(view, id, key, summary));
      }
      std::sort(refs.begin(), refs.end(), RowLess);
      if (memory && r + 1 == run_count) {
        for (const RowRef& ref : refs) held.push_back(ref.row);
        runs.AddMemoryRun(held);
        continue;
      }
      ASSERT_FALSE(pieces == 1 ? runs.Write(refs) : WriteInPieces(&runs, refs, pieces));
    }
    ASSERT_EQ(runs.runs(), run_count - (memory ? 1 : 0));
    ASSERT_FALSE(runs.StartMerge());
    std::vector<Row> expected = rows;
    std::sort(expected.begin(), expected.end());
    std::vector<Row> merged;
    const uint8_t* row = nullptr;
    while (!runs.Next(&row) && row != nullptr) {
      const PackedRow p = UnpackRow(row);
      EXPECT_EQ(p.checksum, EntryChecksum(p.id, p.key, p.summary));
      merged.emplace_back(p.view, std::string(p.key), p.id, std::string(p.summary));
    }
    EXPECT_TRUE(merged == expected) << run_count << " runs in " << pieces << " pieces, " << memory;
  }
}

}  // namespace
}  // namespace store
