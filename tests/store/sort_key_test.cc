#include "store/engine/sort_key.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace store {
namespace {

TEST(SortKey, NoValueKeyIsAPrefixOfAnotherEitherDirection) {
  std::unique_ptr<Collator> collator;
  ASSERT_FALSE(Collator::Create(&collator));
  const std::vector<Value> values = {
      Value::Number(0),
      Value::Number(-1),
      Value::Number(std::numeric_limits<double>::quiet_NaN()),
      Value::Time(*EncodeTimeDate(*ParseIso8601("08:30:00"))),
      Value::Time(*EncodeTimeDate(*ParseIso8601("2026-12-22"))),
      Value::Time(*EncodeTimeDate(*ParseIso8601("2026-12-22T00:00:00Z"))),
      Value::Time(TimeDateBytes{}),  // not a valid time/date
      Value::Text(""),
      Value::Text("a"),
      Value::Text("ab"),
      Value::Text(std::string("a\0", 2)),
      Value::TextList({}),
      Value::TextList({""}),
      Value::TextList({"a", ""}),
      Value::TextList({"a", "b"}),
  };
  for (bool descending : {false, true}) {
    std::vector<std::string> keys;
    std::string absent;
    AppendValueKey(nullptr, descending, *collator, &absent);
    keys.push_back(absent);
    for (const Value& v : values) {
      std::string key;
      AppendValueKey(&v, descending, *collator, &key);
      keys.push_back(key);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      for (size_t j = 0; j < keys.size(); ++j) {
        if (i != j && keys[i] != keys[j]) {
          EXPECT_NE(keys[j].compare(0, keys[i].size(), keys[i]), 0)
              << i << " is a prefix of " << j << (descending ? " descending" : "");
        }
      }
    }
  }
}

TEST(SortKey, InvalidTimeDatesSortAfterValidOnes) {
  std::string valid, invalid;
  AppendTimeDateKey(*EncodeTimeDate(*ParseIso8601("9999-12-31T23:59:59.99-23:59")), &valid);
  TimeDateBytes bad;
  bad.fill(0xFF);
  AppendTimeDateKey(bad, &invalid);
  EXPECT_LT(valid, invalid);
}

}  // namespace
}  // namespace store
