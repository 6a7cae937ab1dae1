// The cut of a walk read in ranges back into the single reader's batches, without threads or a
// store: each case is the ranges' pieces as their readers cut them (each a run of entries, given
// by their sizes in bytes), and the entries of each batch the single reader makes.
#include "store/engine/batch_cutter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/coding.h"
#include "util/entry_format.h"

namespace store {
namespace {

constexpr size_t kMax = util::kMaxBatchBytes;

using Sizes = std::vector<size_t>;

struct Case {
  const char* what;
  std::vector<std::vector<Sizes>> ranges;  // each range's pieces
  std::vector<uint32_t> batches;           // entries in each batch
};

// `count` entries of `size` bytes each.
Sizes Repeat(size_t count, size_t size) { return Sizes(count, size); }

// An entry of `size` bytes (8 at least) numbered `id`: its id, then a summary whose first two
// bytes are its size.
void AppendEntry(uint32_t id, size_t size, std::string* out) {
  util::PutFixed32(out, id);
  util::PutFixed16(out, static_cast<uint16_t>(size - 4));
  out->append(size - 6, 'x');
}

// A key says how many rows of the walk it is after: an entry's is its place counted from 1; a
// range's lower bound falls between two entries.
std::string KeyAfter(uint64_t rows, bool between = false) {
  return std::to_string(rows) + (between ? "~" : "");
}
uint64_t Resolve(const WalkPosition& at) {
  return (at.started ? std::strtoull(at.after.c_str(), nullptr, 10) : 0) + at.skip;
}

TEST(BatchCutterTest, CutsTheRangesPiecesIntoTheSingleReadersBatches) {
  const Case cases[] = {
      {"one range of one piece", {{{10, 20, 30}}}, {3}},
      {"entries that exactly fill a batch", {{{kMax / 3, kMax / 3, kMax / 3}, {100}}}, {3, 1}},
      {"a second range that exactly fills the batch its first entry joins",
       {{{30000}}, {{kMax - 30000, 10}}},
       {2, 1}},
      {"one byte over", {{{30000}}, {{kMax - 30000 + 1, 10}}}, {1, 2}},
      {"an entry as large as a batch, after a small one and before another",
       {{{100}}, {{kMax}}, {{8}}},
       {1, 1, 1}},
      {"entries as large as a batch in one range", {{{kMax}, {kMax}}}, {1, 1}},
      {"empty ranges first, between and last", {{{}}, {{10, 20}}, {{}}, {{30}}, {{}}}, {3}},
      {"nothing but empty ranges", {{{}}, {{}}, {{}}}, {0}},
      // 65 entries of 1000 bytes fill a batch; each range's reader cuts its 100 entries into 65
      // and 35, and the second range's pieces straddle the single reader's batch boundaries.
      {"pieces that straddle batch boundaries",
       {{Repeat(65, 1000), Repeat(35, 1000)}, {Repeat(65, 1000), Repeat(35, 1000)}},
       {65, 65, 65, 5}},
      {"many short ranges in one batch, the last going over",
       {{Repeat(20, 1000)}, {Repeat(20, 1000)}, {Repeat(20, 1000)}, {Repeat(20, 1000)}},
       {65, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pieces as the ranges' readers hand them over, with the keys around them.
    std::vector<Piece> pieces;
    std::vector<size_t> sizes;  // of every entry of the walk, in order
    uint64_t rows = 0;
    for (size_t r = 0; r < c.ranges.size(); ++r) {
      for (size_t p = 0; p < c.ranges[r].size(); ++p) {
        Piece& piece = pieces.emplace_back();
        piece.rows.has_previous = r > 0 || p > 0;
        piece.rows.previous_key = KeyAfter(rows, p == 0);
        for (size_t size : c.ranges[r][p]) {
          AppendEntry(static_cast<uint32_t>(sizes.size()), size, &piece.entries);
          sizes.push_back(size);
        }
        piece.count = static_cast<uint32_t>(c.ranges[r][p].size());
        rows += piece.count;
        piece.rows.last_key = piece.count > 0 ? KeyAfter(rows) : "";
        piece.more = p + 1 < c.ranges[r].size();
      }
    }
    // Cut as the scan cuts them: a batch handed out whenever one is full, and the last at the end.
    BatchCutter cutter;
    struct Cut {
      std::string entries;
      uint32_t count = 0;
      WalkPosition after;
    };
    std::vector<Cut> cut;
    for (Piece& piece : pieces) {
      cutter.Begin(&piece);
      do {
        if (cutter.Cut()) {
          Cut& batch = cut.emplace_back();
          cutter.Finish(&batch.entries, &batch.count, &batch.after);
        }
      } while (!cutter.UsedUp());
    }
    Cut& last = cut.emplace_back();
    cutter.Finish(&last.entries, &last.count, &last.after);
    EXPECT_EQ(cutter.rows(), sizes.size());

    std::vector<uint32_t> counts;
    uint64_t before = 0;
    for (const Cut& batch : cut) {
      counts.push_back(batch.count);
      EXPECT_LE(batch.entries.size(), kMax);
      // Each batch holds the next entries of the walk, whole and in order.
      std::string expected;
      for (uint32_t i = 0; i < batch.count && before + i < sizes.size(); ++i) {
        AppendEntry(static_cast<uint32_t>(before + i), sizes[before + i], &expected);
      }
      EXPECT_TRUE(batch.entries == expected) << "batch " << counts.size();
      before += batch.count;
      // The place after it is where the single reader would go on.
      EXPECT_EQ(batch.after.rows, before);
      EXPECT_EQ(Resolve(batch.after), before) << batch.after.after << " + " << batch.after.skip;
    }
    EXPECT_EQ(counts, c.batches);
  }
}

}  // namespace
}  // namespace store
