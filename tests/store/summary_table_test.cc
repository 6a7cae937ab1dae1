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

}  // namespace
}  // namespace store
