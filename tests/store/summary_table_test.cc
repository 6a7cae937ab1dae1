#include "store/engine/summary_table.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(SummaryTable, ShortValuesStayWholeWhileLongOnesShare) {
  const Value small = Value::Text(std::string(100, 's'));
  const Value big1 = Value::Text(std::string(50000, 'a'));
  const Value big2 = Value::Text(std::string(50000, 'b'));
  const Value* values[] = {&small, &big1, nullptr, &big2};
  const std::string table = BuildSummaryTable(values, 1000);
  EXPECT_EQ(table.size(), 1000u);
  // Header 4 + 8; 102 for the short text; the two long ones split the rest evenly.
  const auto len = [&](int i) {
    return static_cast<uint8_t>(table[4 + 2 * i]) | (static_cast<uint8_t>(table[5 + 2 * i]) << 8);
  };
  EXPECT_EQ(len(0), 102);
  EXPECT_EQ(len(2), 0);
  EXPECT_EQ(len(1), len(3));
  EXPECT_EQ(len(1), (1000 - 12 - 102) / 2);
}

// The cut is the largest that fits: a table that fits exactly stays whole, and long values that
// share the room get all of it when it divides exactly.
TEST(SummaryTable, ValuesThatFitExactlyAreNotCut) {
  const Value a = Value::Text(std::string(10, 'a'));  // 12 bytes with its type code
  const Value b = Value::Text(std::string(20, 'b'));  // 22
  const Value* values[] = {&a, &b};
  const struct {
    size_t max_bytes;
    size_t a_length, b_length;
  } cases[] = {
      {8 + 12 + 22, 12, 22},  // header 4 + 2 x 2, then both whole
      {8 + 12 + 21, 12, 21},  // one byte short: only the longer one loses it
      {8 + 9 + 9, 9, 9},      // both cut to exactly half the room
  };
  for (const auto& c : cases) {
    const std::string table = BuildSummaryTable(values, c.max_bytes);
    const auto len = [&](int i) {
      return size_t{static_cast<uint8_t>(table[4 + 2 * i])} |
             size_t{static_cast<uint8_t>(table[5 + 2 * i])} << 8;
    };
    EXPECT_EQ(table.size(), c.max_bytes);
    EXPECT_EQ(len(0), c.a_length) << c.max_bytes;
    EXPECT_EQ(len(1), c.b_length) << c.max_bytes;
  }
}

}  // namespace
}  // namespace store
