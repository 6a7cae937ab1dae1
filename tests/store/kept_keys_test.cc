#include "store/engine/kept_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace store {
namespace {

// Against a map of everything kept since the last drop: each text finds the key kept for it, or
// nothing, through growth of the table, texts that differ in one byte or only in length (zero
// bytes included), and the drops that the bound makes.
TEST(KeptKeysTest, FindsWhatWasKeptSinceTheLastDrop) {
  for (const size_t bound : {size_t{1} << 20, size_t{3000}}) {
    SCOPED_TRACE(bound);
    KeptKeys kept(bound);
    std::map<std::string, std::string> model;
    size_t model_bytes = 0;
    std::mt19937 random(static_cast<unsigned>(bound));
    for (int i = 0; i < 20000; ++i) {
      std::string text(random() % 65, '\0');
      for (char& c : text) c = static_cast<char>(random() % 3);  // few bytes: many near misses
      std::string_view found;
      const auto it = model.find(text);
      ASSERT_EQ(kept.Find(text, &found), it != model.end()) << i;
      if (it != model.end()) {
        EXPECT_EQ(found, it->second) << i;
        continue;
      }
      const std::string key = "key of " + std::to_string(i) + std::string(random() % 40, 'k');
      if (model_bytes + text.size() + key.size() > bound) {
        model.clear();
        model_bytes = 0;
      }
      kept.Keep(text, key);
      model[text] = key;
      model_bytes += text.size() + key.size();
    }
    for (const auto& [text, key] : model) {
      std::string_view found;
      ASSERT_TRUE(kept.Find(text, &found));
      EXPECT_EQ(found, key);
    }
  }
}

}  // namespace
}  // namespace store
