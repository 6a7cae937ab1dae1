// The index rows' checksum against published check values, and its implementations (one input,
// three at once, the table-driven loop) against each other on every length and alignment that
// their word loops treat differently.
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

// Three inputs at once must give each its own checksum, whichever of them is shortest, with
// lengths around the eight-byte steps taken together and apart, and empty ones among them.
TEST(Crc32cTest, ThreeAtOnceGiveEachItsOwn) {
  std::string data(400, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + 11);
  const size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 23, 61, 100, 130};
  for (size_t a : lengths) {
    for (size_t b : lengths) {
      for (size_t c : lengths) {
        const void* const p[3] = {data.data() + 1, data.data() + 140, data.data() + 263};
        const size_t n[3] = {a, b, c};
        uint32_t got[3];
        Crc32cOfThree(p, n, got);
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(got[k], Crc32cPortable(0, p[k], n[k])) << a << " " << b << " " << c << " " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace store
