#include "store/engine/row_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace store {
namespace {

// Keys shaped as a build's are, and as they might be: long shared prefixes, zero bytes, keys that
// end inside a piece or exactly at its end, prefixes of one another, equal keys.
std::vector<std::string> Keys(int shape, std::mt19937* random) {
  std::vector<std::string> keys;
  const std::string category(37, '\x44');
  for (int i = 0; i < 2000; ++i) {
    const unsigned r = (*random)();
    std::string key;
    switch (shape) {
      case 0:  // a category, then a number and a document number
        key = category.substr(0, 30 + r % 3) + std::string(1, static_cast<char>(r >> 8)) +
              std::to_string(r % 997);
        break;
      case 1:  // zero bytes and lengths around the pieces' edges
        key = std::string(r % 25, '\0');
        if (r & 0x100) key += std::string(r % 3, '\x01');
        break;
      case 2:  // few distinct, long keys, so that many are equal
        key = std::string(100 + r % 3, 'k') + std::string(1, static_cast<char>(r % 4));
        break;
      default:  // random bytes of any length below 40
        for (unsigned n = r % 40; n > 0; --n) key.push_back(static_cast<char>((*random)()));
        break;
    }
    keys.push_back(key);
  }
  return keys;
}

TEST(RowSortTest, SortsAsComparingWholeKeysDoes) {
  for (int shape = 0; shape < 4; ++shape) {
    SCOPED_TRACE(shape);
    std::mt19937 random(shape + 1);
    RowArena arena;
    std::vector<RowRef> rows;
    for (const std::string& key : Keys(shape, &random)) {
      rows.push_back(arena.Add(1 + random() % 3, static_cast<uint32_t>(rows.size()), key, "s"));
    }
    std::vector<RowRef> expected = rows;
    std::stable_sort(expected.begin(), expected.end(), RowLess);
    SortRows(rows);
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // Equal keys may come in any order; everything else in RowLess order, references whole.
      EXPECT_EQ(rows[i].view, expected[i].view) << i;
      EXPECT_EQ(PackedKey(rows[i].row), PackedKey(expected[i].row)) << i;
      EXPECT_EQ(rows[i].prefix, KeyPrefix(PackedKey(rows[i].row))) << i;
      EXPECT_EQ(rows[i].view, PackedWord(rows[i].row, 0)) << i;
    }
  }
}

}  // namespace
}  // namespace store
