#include "store/engine/collation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/spellings.h"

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

TEST_F(CollationTest, EquivalentSpellingsShareOneKeyAndLookAlikesDoNot) {
  for (const auto& [what, spellings] : testing_support::EquivalentSpellings()) {
    for (const std::string& spelling : spellings) {
      EXPECT_EQ(Key(spelling), Key(spellings[0])) << what << ": " << spelling;
      EXPECT_TRUE(collator_->Equal(spelling, spellings[0])) << what << ": " << spelling;
      std::string storage;
      EXPECT_EQ(collator_->ComparedForm(spelling, &storage), spellings[0]) << what;
    }
  }
  for (const auto& [what, pair] : testing_support::DistinctLookAlikes()) {
    EXPECT_NE(Key(pair[0]), Key(pair[1])) << what;
    EXPECT_FALSE(collator_->Equal(pair[0], pair[1])) << what;
  }
}

TEST_F(CollationTest, EquivalentSpellingsSortAmongOtherTextsAlike) {
  // Each spelling of café falls between the same neighbours, so that a column sorted on it keeps
  // the spellings together.
  for (const std::string& cafe : testing_support::EquivalentSpellings()[0].spellings) {
    EXPECT_LT(Key("Cafe"), Key(cafe)) << cafe;
    EXPECT_LT(Key(cafe), Key("cafes")) << cafe;
    EXPECT_LT(Key(cafe), Key("Caf\xC3\xA8")) << cafe;  // acute before grave, as ICU ranks them
  }
  // Composed, á and a grave below hold their marks out of the order the collation rules read
  // them in (the mark below first): it still sorts as a, grave below, acute, so after a with the
  // grave below alone, as any of its spellings does.
  for (const std::string spelling : {"\xC3\xA1\xCC\x96", "a\xCC\x96\xCC\x81"}) {
    EXPECT_LT(Key("a\xCC\x96"), Key(spelling)) << spelling;
    EXPECT_LT(Key(spelling), Key("b")) << spelling;
  }
}

TEST_F(CollationTest, DistinctTextsNeverShareAKey) {
  // Texts that differ only in ignorable characters and invalid UTF-8 stay apart, from each other
  // and from U+FFFD, which a bad byte sorts as.
  const std::vector<std::string> texts = {"\xC3\x89mile",
                                          "a\x01",
                                          "a",
                                          "a\xE2\x80\x8B",
                                          "\xFF",
                                          "\xFE",
                                          "\xEF\xBF\xBD",
                                          std::string("a\0b", 3),
                                          "\xFF\xC3\xA9",
                                          "\xFF"
                                          "e\xCC\x80"};
  for (size_t i = 0; i < texts.size(); ++i) {
    for (size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_NE(Key(texts[i]), Key(texts[j])) << i << " vs " << j;
      EXPECT_FALSE(collator_->Equal(texts[i], texts[j])) << i << " vs " << j;
    }
  }
  EXPECT_EQ(Key("same"), Key("same"));
  // Around a bad byte the text is still composed: these are one text.
  EXPECT_EQ(Key("\xFF\xC3\xA9"), Key("\xFF"
                                     "e\xCC\x81"));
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
  // Keys made before texts were compared composed carry this name; theirs must differ.
  EXPECT_FALSE(collator_->Version().starts_with("icu-root-tertiary-bytes/"));
  std::unique_ptr<Collator> other;
  ASSERT_FALSE(Collator::Create(&other));
  EXPECT_EQ(other->Version(), collator_->Version());
}

}  // namespace
}  // namespace store
