#include "store/timedate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace store {
namespace {

TimeDateParts MustParse(std::string_view text) {
  auto parts = ParseIso8601(text);
  EXPECT_TRUE(parts.has_value()) << text;
  return parts.value_or(TimeDateParts{});
}

std::string SortKey(std::string_view iso) {
  std::string key;
  AppendTimeDateSortKey(MustParse(iso), &key);
  return key;
}

TEST(TimeDateParse, AcceptsEachFormAndRoundTrips) {
  struct Case {
    const char* text;
    const char* iso;  // FormatIso8601 of the parsed parts
    const char* display;
  };
  const Case cases[] = {
      {"2026-12-22", "2026-12-22", "2026-12-22"},
      {"08:30:00", "08:30:00", "08:30:00"},
      {"08:30:00.25", "08:30:00.25", "08:30:00.25"},
      {"08:30:00.5", "08:30:00.50", "08:30:00.50"},
      {"23:59:59.99", "23:59:59.99", "23:59:59.99"},
      {"2026-12-22T11:06:57Z", "2026-12-22T11:06:57Z", "2026-12-22 11:06:57 +00:00"},
      {"2026-12-22T11:06:57.25+01:00", "2026-12-22T11:06:57.25+01:00",
       "2026-12-22 11:06:57.25 +01:00"},
      {"2026-12-22T11:06:57-05:30", "2026-12-22T11:06:57-05:30", "2026-12-22 11:06:57 -05:30"},
      {"2026-12-22T11:06:57+00:00", "2026-12-22T11:06:57Z", "2026-12-22 11:06:57 +00:00"},
      {"2024-02-29", "2024-02-29", "2024-02-29"},
      {"2000-02-29", "2000-02-29", "2000-02-29"},
      {"0001-01-01T00:00:00+23:59", "0001-01-01T00:00:00+23:59", "0001-01-01 00:00:00 +23:59"},
      {"9999-12-31T23:59:59.99-23:59", "9999-12-31T23:59:59.99-23:59",
       "9999-12-31 23:59:59.99 -23:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TimeDateParts parts = MustParse(c.text);
    EXPECT_EQ(FormatIso8601(parts), c.iso);
    EXPECT_EQ(FormatForDisplay(parts), c.display);

    const auto bytes = EncodeTimeDate(parts);
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = DecodeTimeDate(bytes->data());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(FormatIso8601(*decoded), c.iso);
    EXPECT_EQ(FormatIso8601(MustParse(FormatIso8601(*decoded))), c.iso);
  }
}

TEST(TimeDateParse, RefusesMalformedAndImpossibleValues) {
  const char* refused[] = {
      "",
      "2026-02-30",  // no such day
      "2026-02-29",  // not a leap year
      "1900-02-29",  // centuries are not leap years
      "2026-13-01",
      "2026-00-10",
      "2026-04-31",
      "0000-01-01",  // years start at 1
      "10000-01-01",
      "2026-1-01",
      "2026-12-22 ",  // trailing junk
      "2026-12-22x",
      " 2026-12-22",
      "2026/12/22",
      "24:00:00",
      "12:60:00",
      "12:00:60",
      "08:30",         // seconds are required
      "08:30:00.",     // a point needs a digit
      "08:30:00.123",  // finer than a hundredth
      "08:30:00Z",     // a time alone has no zone
      "8:30:00",
      "2026-12-22T11:06:57",  // a date and time needs a zone
      "2026-12-22T11:06:57+24:00",
      "2026-12-22T11:06:57+01:60",
      "2026-12-22T11:06:57+0100",
      "2026-12-22T11:06:57Zjunk",
      "2026-12-22t11:06:57Z",
      "2026-12-22T11:06Z",
      "2026-12-22T11:06:57.123Z",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(ParseIso8601(text).has_value()) << text;
  }
}

TEST(TimeDateEncoding, RefusesImpossibleParts) {
  TimeDateParts neither;
  EXPECT_FALSE(EncodeTimeDate(neither).has_value());

  TimeDateParts p = MustParse("2026-12-22T11:06:57Z");
  p.offset_minutes = 24 * 60;
  EXPECT_FALSE(EncodeTimeDate(p).has_value());
  p = MustParse("2026-12-22T11:06:57Z");
  p.day = 32;
  EXPECT_FALSE(EncodeTimeDate(p).has_value());
  p = MustParse("08:30:00");
  p.centisecond = 100;
  EXPECT_FALSE(EncodeTimeDate(p).has_value());
}

TEST(TimeDateEncoding, RejectsInvalidBytes) {
  const TimeDateBytes zeros{};
  TimeDateBytes ones;
  ones.fill(0xFF);
  EXPECT_FALSE(DecodeTimeDate(zeros.data()).has_value());
  EXPECT_FALSE(DecodeTimeDate(ones.data()).has_value());

  // A date alone with an offset, and a time alone past midnight, are not encodings.
  TimeDateBytes date = *EncodeTimeDate(MustParse("2026-12-22"));
  date[1] ^= 0x01;
  EXPECT_FALSE(DecodeTimeDate(date.data()).has_value());
  TimeDateBytes time = *EncodeTimeDate(MustParse("08:30:00"));
  time[2] = 0xFF;
  EXPECT_FALSE(DecodeTimeDate(time.data()).has_value());
}

TEST(TimeDateEncoding, KeepsTheWrittenOffsetAndEveryField) {
  const auto bytes = EncodeTimeDate(MustParse("2026-12-22T11:06:57.25+01:00"));
  ASSERT_TRUE(bytes.has_value());
  const auto p = DecodeTimeDate(bytes->data());
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->has_date && p->has_time);
  EXPECT_EQ(p->year, 2026);
  EXPECT_EQ(p->month, 12);
  EXPECT_EQ(p->day, 22);
  EXPECT_EQ(p->hour, 11);
  EXPECT_EQ(p->minute, 6);
  EXPECT_EQ(p->second, 57);
  EXPECT_EQ(p->centisecond, 25);
  EXPECT_EQ(p->offset_minutes, 60);
}

TEST(TimeDateEncoding, EveryDayNearCalendarEdgesRoundTripsInOrder) {
  // Consecutive days must give consecutive day counts and increasing keys across month, leap-day
  // and century turns, including the ends of the range.
  const int year_ranges[][2] = {{1, 5}, {1599, 1601}, {1899, 1901}, {1999, 2001}, {9996, 9999}};
  for (const auto& range : year_ranges) {
    std::string previous;
    uint64_t previous_word = 0;
    for (int y = range[0]; y <= range[1]; ++y) {
      for (int m = 1; m <= 12; ++m) {
        for (int d = 1; d <= 31; ++d) {
          TimeDateParts p;
          p.has_date = true;
          p.year = y;
          p.month = m;
          p.day = d;
          const auto bytes = EncodeTimeDate(p);
          if (!bytes) continue;  // no such day
          const auto back = DecodeTimeDate(bytes->data());
          ASSERT_TRUE(back.has_value());
          ASSERT_EQ(FormatIso8601(*back), FormatIso8601(p));
          std::string key;
          AppendTimeDateSortKey(*back, &key);
          ASSERT_LT(previous, key) << FormatIso8601(p);
          previous = key;
          uint64_t word = 0;
          for (uint8_t b : *bytes) word = (word << 8) | b;
          if (previous_word != 0) {
            ASSERT_EQ(word, previous_word + 1) << FormatIso8601(p);
          }
          previous_word = word;
        }
      }
    }
  }
}

TEST(TimeDateSortKey, OrdersAsInstantsWithTimesFirst) {
  // Each ascending; times alone first, a date alone at the start of its day UTC just before a
  // date and time at that instant, zones counted.
  const std::vector<std::string> ascending = {
      "00:00:00",
      "08:30:00",
      "08:30:00.01",
      "23:59:59.99",
      "0001-01-01T00:30:00+01:00",  // before 0001-01-01 UTC
      "0001-01-01",
      "2026-12-21T23:30:00-01:00",  // 2026-12-22T00:30Z
      "2026-12-22T11:00:00+01:00",  // 10:00Z
      "2026-12-22T10:30:00Z",
      "2026-12-22T10:30:00.01Z",
      "2026-12-23",
      "2026-12-23T00:00:00Z",
      "9999-12-31T23:59:59.99-23:59",
  };
  for (size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(SortKey(ascending[i - 1]), SortKey(ascending[i]))
        << ascending[i - 1] << " vs " << ascending[i];
  }
  EXPECT_EQ(SortKey("2026-12-22T11:00:00+01:00"), SortKey("2026-12-22T10:00:00Z"));
}

TEST(TimeDateSortKey, NoKeyIsAPrefixOfAnother) {
  const std::string keys[] = {SortKey("08:30:00"), SortKey("2026-12-22"),
                              SortKey("2026-12-22T10:30:00Z")};
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      if (&a != &b) {
        EXPECT_NE(b.compare(0, a.size(), a), 0);
      }
    }
  }
}

}  // namespace
}  // namespace store
