// The index rows' checksum against published check values, and its two implementations against
// each other on every length and alignment that their word loops treat differently.
#include "store/engine/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace store {
namespace {

TEST(Crc32cTest, MatchesCheckValues) {
  EXPECT_EQ(Crc32c(0, "", 0), 0u);
  EXPECT_EQ(Crc32c(0, "123456789", 9), 0xE3069283u);
  EXPECT_EQ(Crc32cPortable(0, "123456789", 9), 0xE3069283u);
  const std::string zeros(32, '\0');
  EXPECT_EQ(Crc32c(0, zeros.data(), zeros.size()), 0x8A9136AAu);
}

TEST(Crc32cTest, BothPathsAgreeAndChainAcrossPieces) {
  std::string data(300, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length + offset <= 40; ++length) {
      const char* p = data.data() + offset;
      const uint32_t whole = Crc32c(0, p, length);
      ASSERT_EQ(Crc32cPortable(0, p, length), whole) << offset << " " << length;
      const size_t half = length / 3;
      ASSERT_EQ(Crc32c(Crc32c(0, p, half), p + half, length - half), whole);
    }
  }
  EXPECT_EQ(Crc32c(0, data.data(), data.size()), Crc32cPortable(0, data.data(), data.size()));
}

}  // namespace
}  // namespace store
