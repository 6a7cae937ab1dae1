// The near-miss that a warning about a missing item suggests.
#include "docdb/item_hints.h"

#include <gtest/gtest.h>

namespace docdb {
namespace {

TEST(ItemHintsTest, NearestNameForgivesCaseAndAFewSlips) {
  const std::vector<std::string> names = {"Customer", "Region", "Amount", "Qty", "Date"};
  const struct {
    const char* wanted;
    const char* nearest;
  } cases[] = {
      {"customer", "Customer"},
      {"CUSTOMER", "Customer"},
      {"Custmer", "Customer"},
      {"Regoin", "Region"},
      {"amount", "Amount"},
      {"qty", "Qty"},
      {"Qtx", ""},  // short names get no slips: too many would be near
      {"Dates", "Date"},
      {"Colour", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestName(c.wanted, names), c.nearest) << c.wanted;
}

}  // namespace
}  // namespace docdb
