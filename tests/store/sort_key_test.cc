/*
 * Checks the byte strings that stand in for values when sorting, where comparing two keys byte by
 * byte has to order the values. Keys are built by three routes: AppendValueKey for a Value,
 * ascending or descending, AppendTimeDateKey for encoded time/dates, and AppendTimeDateSortKey for
 * parsed parts, reached through SortKey. Beyond order, the tests require that no key is the
 * beginning of a different one, so that a comparison is settled before either key ends.
 */
#include "store/engine/sort_key.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/iso8601_parser.h"

namespace store {
namespace {

std::string SortKey(std::string_view iso) {
  std::optional<TimeDateParts> parts = ParseIso8601(iso);
  // EXPECT does not stop the helper: text that fails to parse is reported, then yields the key of
  // default parts.
  EXPECT_TRUE(parts.has_value()) << iso;
  std::string key;
  AppendTimeDateSortKey(parts.value_or(TimeDateParts{}), &key);
  return key;
}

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
    // The absent value takes index 0, so index 1 in a failure message is Value::Number(0).
    AppendValueKey(nullptr, descending, *collator, &absent);
    keys.push_back(absent);
    for (const Value& v : values) {
      std::string key;
      AppendValueKey(&v, descending, *collator, &key);
      keys.push_back(key);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      for (size_t j = 0; j < keys.size(); ++j) {
        // Equal keys are let through. compare clamps at the end of keys[j], so a longer keys[i]
        // cannot match, while an empty key would match every other key and fail.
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
  // The offset carries this past year 9999, to 10000-01-01T23:58:59.99 UTC, and the invalid bytes
  // must still sort higher.
  AppendTimeDateKey(*EncodeTimeDate(*ParseIso8601("9999-12-31T23:59:59.99-23:59")), &valid);
  TimeDateBytes bad;
  bad.fill(0xFF);
  AppendTimeDateKey(bad, &invalid);
  EXPECT_LT(valid, invalid);
}

TEST(TimeDateSortKey, OrdersAsInstantsWithTimesFirst) {
  // Each ascending; times alone first, a date alone at the start of its day UTC just before a
  // date and time at that instant, zones counted.
  const std::vector<std::string> ascending = {
      "00:00:00",
      "08:30:00",
      "08:30:00.001",
      "08:30:00.01",
      "08:30:00.011",
      "09:30:00.011+01:00",  // zoned: by its time in UTC, just after an unzoned one
      "08:30:00.012",
      "00:30:00+01:00",  // 23:30 UTC
      "23:59:59.99",
      "23:59:59.999",
      "0001-01-01T00:30:00+01:00",  // before 0001-01-01 UTC
      "0001-01-01",
      "2026-12-21T23:30:00-01:00",  // 2026-12-22T00:30Z
      "2026-12-22T11:00:00+01:00",  // 10:00Z
      "2026-12-22T10:30:00Z",
      "2026-12-22T10:30:00.001Z",
      "2026-12-22T10:30:00.01Z",
      "2026-12-22T11:30:00.011+01:00",
      "2026-12-22T10:30:00.012Z",
      "2026-12-23",
      "2026-12-23T00:00:00Z",
      "9999-12-31T23:59:59.99-23:59",
  };
  // Strict order between neighbours settles the whole list. A time alone wraps within its day,
  // 00:30:00+01:00 becoming 23:30, while 0001-01-01T00:30:00+01:00 moves back to the day before.
  for (size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(SortKey(ascending[i - 1]), SortKey(ascending[i]))
        << ascending[i - 1] << " vs " << ascending[i];
  }
  // The key holds the instant and not the written offset, so these pairs tie.
  EXPECT_EQ(SortKey("2026-12-22T11:00:00+01:00"), SortKey("2026-12-22T10:00:00Z"));
  EXPECT_EQ(SortKey("2026-12-22T11:00:00.123+01:00"), SortKey("2026-12-22T10:00:00.123Z"));
  EXPECT_EQ(SortKey("11:00:00+01:00"), SortKey("10:00:00Z"));
  EXPECT_NE(SortKey("10:00:00"), SortKey("10:00:00Z"));
}

TEST(TimeDateSortKey, NoKeyIsAPrefixOfAnother) {
  const std::string keys[] = {SortKey("08:30:00"), SortKey("08:30:00Z"), SortKey("2026-12-22"),
                              SortKey("2026-12-22T10:30:00Z")};
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      // A key skips only itself, by address, so two equal keys would fail here.
      if (&a != &b) {
        EXPECT_NE(b.compare(0, a.size(), a), 0);
      }
    }
  }
}

}  // namespace
}  // namespace store
