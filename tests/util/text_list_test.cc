/*
 * Pins the byte layout of a text list by writing lists with AppendTextList, then validating them
 * and reading entries back by index.
 */
#include "util/text_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace util {
namespace {

TEST(TextList, LayoutAndEntryAccess) {
  const std::vector<std::string> entries = {"x", "", "yz"};
  std::string data;
  AppendTextList(entries, &data);
  // The count, then one length per entry, each two bytes with the low byte first, then the texts:
  // 2 + 3 * 2 + 3 = 11. The explicit size keeps the zero bytes from ending the string.
  EXPECT_EQ(data, std::string("\x03\x00\x01\x00\x00\x00\x02\x00xyz", 11));
  ASSERT_TRUE(TextListIsValid(data));

  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (uint16_t i = 0; i < entries.size(); ++i) {
    const char* text = nullptr;
    uint16_t length = 0;
    ASSERT_TRUE(TextListAt(bytes, i, &text, &length));
    EXPECT_EQ(std::string(text, length), entries[i]);
  }
  const char* text = nullptr;
  uint16_t length = 0;
  // With three entries, index 3 is the first one refused.
  EXPECT_FALSE(TextListAt(bytes, 3, &text, &length));
}

TEST(TextList, EmptyListIsTwoBytes) {
  std::string data;
  AppendTextList({}, &data);
  EXPECT_EQ(data, std::string("\x00\x00", 2));
  EXPECT_TRUE(TextListIsValid(data));
}

TEST(TextList, ValidityRequiresExactLength) {
  std::string good;
  const std::vector<std::string> entries = {"ab", "c"};
  AppendTextList(entries, &good);
  EXPECT_TRUE(TextListIsValid(good));
  // The good list takes 2 + 2 * 2 + 3 = 9 bytes; 8 and 10 are both refused.
  EXPECT_FALSE(TextListIsValid(good.substr(0, good.size() - 1)));
  EXPECT_FALSE(TextListIsValid(good + "x"));
  EXPECT_FALSE(TextListIsValid(""));
  EXPECT_FALSE(TextListIsValid(std::string("\x01", 1)));
  EXPECT_FALSE(TextListIsValid(std::string("\x02\x00\x01\x00", 4)));  // lengths cut off
  // A count of 65535 with no lengths after it.
  EXPECT_FALSE(TextListIsValid(std::string("\xFF\xFF", 2)));
}

}  // namespace
}  // namespace util
