#include "store/summary_table.h"

#include <gtest/gtest.h>

namespace store {
namespace {

TEST(SummaryTable, CutsTextsAtUtf8Boundaries) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t max = 0; max < std::size(expected); ++max) {
    EXPECT_EQ(CutAtUtf8Boundary(text, max).size(), expected[max]) << max;
  }
  // Bytes that were never UTF-8 are cut where the limit says.
  EXPECT_EQ(CutAtUtf8Boundary("\x80\x80\x80\x80\x80\x80", 5).size(), 5u);
}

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
