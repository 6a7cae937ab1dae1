#include "store/engine/collation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace store {
namespace {

class CollationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Collator::Create(&collator_)); }
  std::string Key(std::string_view text) const {
    std::string key;
    collator_->AppendSortKey(text, &key);
    return key;
  }
  std::unique_ptr<Collator> collator_;
};

TEST_F(CollationTest, CaseAndAccentsAreLesserDifferences) {
  const std::vector<std::string> ascending = {"",      "Angstrom", "Ångström", "apple",
                                              "Apple", "banana",   "Emil",     "Émile",
                                              "Emma",  "zebra",    "Zebra"};
  for (size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(Key(ascending[i - 1]), Key(ascending[i]))
        << ascending[i - 1] << " < " << ascending[i];
  }
}

TEST_F(CollationTest, DistinctTextsNeverShareAKey) {
  // Canonically equivalent spellings (precomposed and combining accent), texts that differ only
  // in ignorable characters, and invalid UTF-8 all stay apart.
  const std::vector<std::string> texts = {
      "\xC3\x89mile", "E\xCC\x81mile",       "a\x01", "a", "a\xE2\x80\x8B", "\xFF", "\xFE",
      "\xEF\xBF\xBD", std::string("a\0b", 3)};
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_NE(Key(texts[i]), Key(texts[j])) << i << " vs " << j;
    }
  }
  EXPECT_EQ(Key("same"), Key("same"));
}

TEST_F(CollationTest, KeysHoldNoZeroByte) {
  for (std::string text : {std::string("plain"), std::string("with\0zero", 9), std::string(""),
                           std::string("\xFF\xFE\x00\x01", 4), std::string(600, 'x')}) {
    EXPECT_EQ(Key(text).find('\0'), std::string::npos) << text;
  }
}

TEST_F(CollationTest, LongTextsStillOrder) {
  // Past the collator's stack buffer the key is computed in a second pass.
  const std::string a(1000, 'a'), b = std::string(999, 'a') + "b";
  EXPECT_LT(Key(a), Key(b));
  EXPECT_LT(Key(a), Key(a + "a"));
}

TEST_F(CollationTest, VersionNamesTheRules) {
  EXPECT_FALSE(collator_->Version().empty());
  std::unique_ptr<Collator> other;
  ASSERT_FALSE(Collator::Create(&other));
  EXPECT_EQ(other->Version(), collator_->Version());
}

}  // namespace
}  // namespace store
