#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(Utf8Cut, DropsTheCharacterTheLimitSplits) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t max = 0; max < std::size(expected); ++max) {
    EXPECT_EQ(CutAtUtf8Boundary(text, max).size(), expected[max]) << max;
  }
}

TEST(Utf8Cut, BytesThatAreNotUtf8AreCutAtTheLimit) {
  struct Case {
    const char* text;
    size_t max;
  };
  const Case cases[] = {
      {"\x80\x80\x80\x80\x80\x80", 5},  // continuation bytes with no lead
      {"a\x80\x80\x80", 2},             // an ASCII byte before them is whole
      {"\xC3\xA9\xA9\xA9", 3},          // more continuation bytes than the lead takes
      {"\xC3\xA9\xA9", 2},              // a whole character up to the limit, a stray byte after
      {"ab\xE2\x82X", 3},               // a sequence broken before its end
      {"ab\xF8\x80\x80", 3},            // not a lead byte at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutAtUtf8Boundary(c.text, c.max).size(), c.max) << c.text;
  }
}

}  // namespace
}  // namespace util
