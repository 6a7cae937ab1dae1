// The keys' order as the listing's checks compare them (CompareKeys), against the bytes' own
// order: prefixes of each other, a difference in every place of an eight-byte word and past it,
// bytes above 0x7F, which must order after the others.
#include "store/engine/row_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace store {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(CompareKeysTest, OrdersAsTheBytesDo) {
  std::vector<std::string> keys = {"", "a", "ab", std::string(1, '\0'), std::string("a\0", 2)};
  const std::string base = "0123456789abcdefghijklmnopqrstu";
  for (size_t length : {size_t{7}, size_t{8}, size_t{9}, size_t{16}, size_t{23}, base.size()}) {
    const std::string prefix = base.substr(0, length);
    keys.push_back(prefix);
    for (size_t at = 0; at < length; ++at) {
      for (char c : {'\x01', '\x7F', '\x80', '\xFF'}) {
        std::string changed = prefix;
        changed[at] = c;
        keys.push_back(changed);
      }
    }
    keys.push_back(prefix + '\x80');
    keys.push_back(prefix + '\0');
  }
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      ASSERT_EQ(Sign(CompareKeys(a, b)), Sign(std::string_view(a).compare(b)))
          << testing::PrintToString(a) << " " << testing::PrintToString(b);
    }
  }
}

}  // namespace
}  // namespace store
