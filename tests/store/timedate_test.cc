#include "store/timedate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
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
      // Milliseconds, as JavaScript writes them, and fractions of any length ending in zeros.
      {"2026-12-22T11:06:57.123Z", "2026-12-22T11:06:57.123Z", "2026-12-22 11:06:57.123 +00:00"},
      {"2026-12-22T11:06:57.005+01:00", "2026-12-22T11:06:57.005+01:00",
       "2026-12-22 11:06:57.005 +01:00"},
      {"2026-12-22T11:06:57.120Z", "2026-12-22T11:06:57.12Z", "2026-12-22 11:06:57.12 +00:00"},
      {"2026-12-22T11:06:57,5Z", "2026-12-22T11:06:57.50Z", "2026-12-22 11:06:57.50 +00:00"},
      {"2026-12-22T11:06:57.123000Z", "2026-12-22T11:06:57.123Z", "2026-12-22 11:06:57.123 +00:00"},
      {"08:30:00.001", "08:30:00.001", "08:30:00.001"},
      {"9999-12-31T23:59:59.999-23:59", "9999-12-31T23:59:59.999-23:59",
       "9999-12-31 23:59:59.999 -23:59"},
      {"0001-01-01T00:00:00.001+23:59", "0001-01-01T00:00:00.001+23:59",
       "0001-01-01 00:00:00.001 +23:59"},
      // Without seconds; basic and hour-only offsets; a space or a small t between; small z.
      {"2026-12-22T11:06Z", "2026-12-22T11:06:00Z", "2026-12-22 11:06:00 +00:00"},
      {"08:30", "08:30:00", "08:30:00"},
      {"2026-12-22T11:06:57+0100", "2026-12-22T11:06:57+01:00", "2026-12-22 11:06:57 +01:00"},
      {"2026-12-22T11:06:57-05", "2026-12-22T11:06:57-05:00", "2026-12-22 11:06:57 -05:00"},
      {"2026-12-22 11:06:57Z", "2026-12-22T11:06:57Z", "2026-12-22 11:06:57 +00:00"},
      {"2026-12-22t11:06:57z", "2026-12-22T11:06:57Z", "2026-12-22 11:06:57 +00:00"},
      // A time of day with a zone keeps it.
      {"08:30:00Z", "08:30:00Z", "08:30:00 +00:00"},
      {"08:30+01:00", "08:30:00+01:00", "08:30:00 +01:00"},
      {"23:59:59.999-0530", "23:59:59.999-05:30", "23:59:59.999 -05:30"},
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

TEST(TimeDateParse, RefusesMalformedAndImpossibleValuesNamingTheProblem) {
  const std::string forms =
      "not an ISO 8601 time/date such as \"2026-12-22\", \"08:30:00\" or \"2026-12-22T11:06:57Z\"";
  const std::string no_zone = "a date and time needs a zone, such as Z or +01:00";
  struct Case {
    const char* text;
    std::string problem;
  };
  const Case refused[] = {
      {"", forms},
      {"2026-02-30", "February 2026 has no day 30"},
      {"2026-02-29", "February 2026 has no day 29"},  // not a leap year
      {"1900-02-29", "February 1900 has no day 29"},  // centuries are not leap years
      {"2026-13-01", "there is no month 13"},
      {"2026-00-10", "there is no month 0"},
      {"2026-04-31", "April 2026 has no day 31"},
      {"2026-04-00", "April 2026 has no day 0"},
      {"0000-01-01", "there is no year 0 (years run from 0001 to 9999)"},
      {"10000-01-01", forms},
      {"2026-1-01", forms},
      {"2026-12-22 ", forms},  // trailing junk
      {"2026-12-22x", forms},
      {" 2026-12-22", forms},
      {"2026/12/22", forms},
      {"24:00:00", "there is no hour 24"},
      {"12:60:00", "there is no minute 60"},
      {"12:00:61", "there is no second 61"},
      {"2026-12-31T23:59:60Z", "a leap second (second 60) cannot be stored"},
      {"08", forms},
      {"08:3", forms},
      {"08:30:", forms},
      {"08:30:00.", forms},  // a point needs a digit
      {"08:30.5", forms},    // a fraction needs seconds
      {"08:30:00.1234", "a time finer than a millisecond cannot be stored"},
      {"2026-12-22T11:06:57.0001Z", "a time finer than a millisecond cannot be stored"},
      {"8:30:00", forms},
      {"08:30:00Zjunk", forms},
      {"2026-12-22T11:06:57", no_zone},
      {"2026-12-22T11:06", no_zone},
      {"2026-12-22T11:06:57+24:00", "the zone offset +24:00 is beyond 23:59 either way"},
      {"2026-12-22T11:06:57+01:60", "the zone offset +01:60 is beyond 23:59 either way"},
      {"2026-12-22T11:06:57+1", forms},
      {"2026-12-22T11:06:57+013", forms},
      {"2026-12-22T11:06:57+01:0", forms},
      {"2026-12-22T11:06:57Zjunk", forms},
      {"2026-12-22X11:06:57Z", forms},
      {"2026-12-22T", forms},
  };
  for (const Case& c : refused) {
    std::string problem;
    EXPECT_FALSE(ParseIso8601(c.text, &problem).has_value()) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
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
  p.millisecond = 1000;
  EXPECT_FALSE(EncodeTimeDate(p).has_value());
  p = MustParse("08:30:00+01:00");
  p.offset_minutes = -24 * 60;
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
  // Nor is a time of day in hundredths with an offset (+01:00): a zoned one is kind 4.
  TimeDateBytes zoned_time = *EncodeTimeDate(MustParse("08:30:00"));
  zoned_time[1] ^= 0x3C;
  EXPECT_FALSE(DecodeTimeDate(zoned_time.data()).has_value());
  // Each value has one encoding: the millisecond kinds never hold what the others can.
  TimeDateBytes millis = *EncodeTimeDate(MustParse("08:30:00.001"));
  millis[7] ^= 0x01;  // 08:30:00.000, unzoned
  EXPECT_FALSE(DecodeTimeDate(millis.data()).has_value());
  TimeDateBytes dated = *EncodeTimeDate(MustParse("2026-12-22T11:06:57.001Z"));
  // One millisecond back: the offset radix is 2879, so subtract it from the packed count.
  uint64_t word = 0;
  for (uint8_t b : dated) word = (word << 8) | b;
  word -= 2879;
  for (int i = 0; i < 8; ++i) dated[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  EXPECT_FALSE(DecodeTimeDate(dated.data()).has_value());
  word += 2 * 2879;  // .002 is a valid value
  for (int i = 0; i < 8; ++i) dated[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  ASSERT_TRUE(DecodeTimeDate(dated.data()).has_value());
  EXPECT_EQ(FormatIso8601(*DecodeTimeDate(dated.data())), "2026-12-22T11:06:57.002Z");
}

// Stored values must keep meaning what they meant: whatever the hundredths encoding could hold
// is still encoded (and so decoded) exactly as it always was.
TEST(TimeDateEncoding, ValuesOfWholeHundredthsKeepTheirEarlierBytes) {
  const struct {
    const char* iso;
    TimeDateBytes bytes;
  } cases[] = {
      {"2026-12-22", {0x18, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x4A, 0x83}},
      {"08:30:00.25", {0x28, 0x00, 0x00, 0x00, 0x00, 0x2E, 0xB1, 0x39}},
      {"2026-12-22T11:06:57.25+01:00", {0x38, 0x3C, 0x05, 0xD0, 0x91, 0x8F, 0x91, 0xBD}},
      {"2026-12-22T11:06:57.250-05:30", {0x36, 0xB6, 0x05, 0xD0, 0x91, 0x8F, 0x91, 0xBD}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeTimeDate(MustParse(c.iso)), c.bytes) << c.iso;
    const auto decoded = DecodeTimeDate(c.bytes.data());
    ASSERT_TRUE(decoded.has_value()) << c.iso;
    EXPECT_EQ(FormatIso8601(*decoded), FormatIso8601(MustParse(c.iso)));
  }
  // Only what that encoding cannot hold takes the millisecond kinds.
  EXPECT_EQ(EncodeTimeDate(MustParse("2026-12-22T11:06:57.251Z"))->at(0) >> 4, 5);
  EXPECT_EQ(EncodeTimeDate(MustParse("08:30:00.251"))->at(0) >> 4, 4);
  EXPECT_EQ(EncodeTimeDate(MustParse("08:30:00Z"))->at(0) >> 4, 4);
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
  EXPECT_EQ(p->millisecond, 250);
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
  for (size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(SortKey(ascending[i - 1]), SortKey(ascending[i]))
        << ascending[i - 1] << " vs " << ascending[i];
  }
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
      if (&a != &b) {
        EXPECT_NE(b.compare(0, a.size(), a), 0);
      }
    }
  }
}

// FormatBytesForDisplay renders straight from the bytes, the listing's route: it must give exactly
// what decoding and FormatForDisplay give, and refuse exactly what decoding refuses.
std::string DisplayByParts(const uint8_t* bytes) {
  const auto parts = DecodeTimeDate(bytes);
  return parts ? FormatForDisplay(*parts) : std::string("(refused)");
}

std::string DisplayByBytes(const uint8_t* bytes) {
  char text[kMaxTimeDateText + 8];
  std::memset(text, '#', sizeof text);
  const size_t length = FormatBytesForDisplay(bytes, text);
  EXPECT_LE(length, kMaxTimeDateText);
  EXPECT_EQ(text[length], '#') << "wrote past the text";
  return length > 0 ? std::string(text, length) : std::string("(refused)");
}

TimeDateBytes WordBytes(uint64_t word) {
  TimeDateBytes bytes;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  return bytes;
}

TEST(TimeDateDisplayFromBytes, RendersEachKindAtItsEdges) {
  const struct {
    const char* iso;
    const char* display;
  } cases[] = {
      {"0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31"},
      {"2024-02-29", "2024-02-29"},
      {"2100-03-01", "2100-03-01"},
      {"00:00:00", "00:00:00"},
      {"23:59:59.99", "23:59:59.99"},
      {"12:00:00.05", "12:00:00.05"},
      {"12:00:00.5", "12:00:00.50"},
      {"12:00:00.001", "12:00:00.001"},
      {"23:59:59.999", "23:59:59.999"},
      {"08:30:00Z", "08:30:00 +00:00"},
      {"08:30:00.120-23:59", "08:30:00.12 -23:59"},
      {"08:30:00.123+23:59", "08:30:00.123 +23:59"},
      {"0001-01-01T00:00:00+23:59", "0001-01-01 00:00:00 +23:59"},
      {"0001-01-01T00:00:00.001-23:59", "0001-01-01 00:00:00.001 -23:59"},
      {"9999-12-31T23:59:59.99-23:59", "9999-12-31 23:59:59.99 -23:59"},
      {"9999-12-31T23:59:59.999+23:59", "9999-12-31 23:59:59.999 +23:59"},
      // The last moment of a day and the first of the next, also where a zone's offset changes
      // in between (a change to summer time: the same instant written before and after).
      {"2026-03-28T23:59:59.999+01:00", "2026-03-28 23:59:59.999 +01:00"},
      {"2026-03-29T00:00:00+01:00", "2026-03-29 00:00:00 +01:00"},
      {"2026-03-29T01:59:59.99+01:00", "2026-03-29 01:59:59.99 +01:00"},
      {"2026-03-29T03:00:00+02:00", "2026-03-29 03:00:00 +02:00"},
      {"2026-10-25T02:59:59+02:00", "2026-10-25 02:59:59 +02:00"},
      {"2026-10-25T02:00:00+01:00", "2026-10-25 02:00:00 +01:00"},
      {"2026-12-31T23:59:59.999-05:30", "2026-12-31 23:59:59.999 -05:30"},
      {"2027-01-01T00:00:00.001-05:30", "2027-01-01 00:00:00.001 -05:30"},
      {"2000-02-29T12:34:56.780Z", "2000-02-29 12:34:56.78 +00:00"},
  };
  for (const auto& c : cases) {
    const auto bytes = EncodeTimeDate(MustParse(c.iso));
    ASSERT_TRUE(bytes.has_value()) << c.iso;
    EXPECT_EQ(DisplayByBytes(bytes->data()), c.display) << c.iso;
    EXPECT_EQ(DisplayByParts(bytes->data()), c.display) << c.iso;
  }
}

TEST(TimeDateDisplayFromBytes, RefusesWhatDecodingRefuses) {
  const uint64_t words[] = {
      0, ~uint64_t{0},
      // Each kind with an offset field or a payload just past what it may hold.
      uint64_t{1} << 60 | uint64_t{2049} << 48, uint64_t{1} << 60 | uint64_t{2048} << 48 | 3652059,
      uint64_t{2} << 60 | uint64_t{2047} << 48, uint64_t{2} << 60 | uint64_t{2048} << 48 | 8640000,
      uint64_t{3} << 60 | uint64_t{2048 + 1440} << 48,
      uint64_t{3} << 60 | uint64_t{2048 - 1440} << 48,
      uint64_t{3} << 60 | uint64_t{2048} << 48 | uint64_t{3652059} * 8640000,
      uint64_t{4} << 60 | 86400000, uint64_t{4} << 60 | 10,  // unzoned whole hundredths: kind 2's
      uint64_t{4} << 60 | uint64_t{2048 + 1440} << 48 | 1,
      uint64_t{4} << 60 | uint64_t{1} << 48 | 1,
      uint64_t{5} << 60 | 10 * 2879,  // whole hundredths: kind 3's
      uint64_t{5} << 60 | (uint64_t{3652059} * 86400000 * 2879 + 1), uint64_t{6} << 60,
      uint64_t{15} << 60 | 1};
  for (uint64_t word : words) {
    const TimeDateBytes bytes = WordBytes(word);
    EXPECT_EQ(DisplayByParts(bytes.data()), "(refused)") << std::hex << word;
    EXPECT_EQ(DisplayByBytes(bytes.data()), "(refused)") << std::hex << word;
  }
}

TEST(TimeDateDisplayFromBytes, EveryDayAgreesWithDecoding) {
  constexpr uint64_t kDays = 3652059;  // 0001-01-01 to 9999-12-31
  for (uint64_t day = 0; day <= kDays; ++day) {
    const TimeDateBytes bytes = WordBytes(uint64_t{1} << 60 | uint64_t{2048} << 48 | day);
    const std::string by_bytes = DisplayByBytes(bytes.data());
    if (by_bytes != DisplayByParts(bytes.data())) {
      FAIL() << "day " << day << ": " << by_bytes << " != " << DisplayByParts(bytes.data());
    }
  }
}

TEST(TimeDateDisplayFromBytes, RandomWordsOfEveryKindAgreeWithDecoding) {
  std::mt19937_64 random(20261222);
  std::uniform_int_distribution<uint64_t> days(0, 3652059 + 2);
  std::uniform_int_distribution<uint64_t> centis(0, 8640000 + 2);
  std::uniform_int_distribution<uint64_t> millis(0, 86400000 + 2);
  std::uniform_int_distribution<int> offsets(2048 - 1441, 2048 + 1441);
  std::uniform_int_distribution<int> packed_offsets(0, 2878);
  int mismatches = 0;
  for (int i = 0; i < 600000 && mismatches < 10; ++i) {
    uint64_t word = 0;
    switch (i % 6) {
      case 0:  // any bits, mostly refused
        word = random();
        break;
      case 1:
        word = uint64_t{1} << 60 | uint64_t{2048} << 48 | days(random);
        break;
      case 2:
        word = uint64_t{2} << 60 | uint64_t{2048} << 48 | centis(random);
        break;
      case 3:
        word = uint64_t{3} << 60 | uint64_t(offsets(random)) << 48 |
               (days(random) * 8640000 + centis(random) % 8640000);
        break;
      case 4:
        word =
            uint64_t{4} << 60 | uint64_t(i % 12 == 4 ? 0 : offsets(random)) << 48 | millis(random);
        break;
      default:
        word = uint64_t{5} << 60 | ((days(random) * 86400000 + millis(random) % 86400000) * 2879 +
                                    packed_offsets(random));
        break;
    }
    const TimeDateBytes bytes = WordBytes(word);
    const std::string expected = DisplayByParts(bytes.data());
    const std::string actual = DisplayByBytes(bytes.data());
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << std::hex << word << ": " << actual << " != " << expected;
    }
  }
}

}  // namespace
}  // namespace store
