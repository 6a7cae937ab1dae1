// The CRC-32 against zlib's own crc32: its published check value, and both of its ways on random
// bytes of every length up to past a few folding steps, at every alignment, and on long inputs
// whose tails the folding leaves to zlib.
#include "util/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <string_view>

namespace util {
namespace {

uint32_t Zlib(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

TEST(Crc32Test, MatchesTheCheckValue) {
  EXPECT_EQ(Crc32(""), 0u);
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(std::string(4096, '\0')), Zlib(std::string(4096, '\0')));
  EXPECT_EQ(Crc32(std::string(4096, '\xff')), Zlib(std::string(4096, '\xff')));
}

TEST(Crc32Test, BothWaysGiveZlibsValuesAtEveryLengthAndAlignment) {
  if (!Crc32FoldingAvailable()) {
    GTEST_LOG_(INFO) << "no carry-less multiplication here: the portable way alone is checked";
  }
  const std::string bytes = RandomBytes(1100, 7);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; offset + length <= bytes.size(); ++length) {
      const std::string_view data = std::string_view(bytes).substr(offset, length);
      const uint32_t want = Zlib(data);
      ASSERT_EQ(Crc32(data), want) << offset << " " << length;
      ASSERT_EQ(Crc32Portable(data), want) << offset << " " << length;
      if (Crc32FoldingAvailable()) {
        ASSERT_EQ(Crc32Folded(data), want) << offset << " " << length;
      }
    }
  }
  for (size_t length : {size_t{1} << 16, (size_t{1} << 20) + 13, (size_t{3} << 20) + 63}) {
    const std::string long_bytes = RandomBytes(length, static_cast<uint32_t>(length));
    EXPECT_EQ(Crc32(long_bytes), Zlib(long_bytes)) << length;
    if (Crc32FoldingAvailable()) {
      EXPECT_EQ(Crc32Folded(long_bytes), Zlib(long_bytes)) << length;
    }
  }
}

}  // namespace
}  // namespace util
