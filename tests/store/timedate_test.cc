// The stored form of time/dates: what encodes and what is refused, the bytes that values of the
// earlier encoding keep, every field back through decoding, and the fields that a reader splits
// out of the bytes without decoding.
#include "store/timedate.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "store/engine/sort_key.h"
#include "store/iso8601_parser.h"

namespace store {
namespace {

TimeDateParts MustParse(std::string_view text) {
  auto parts = ParseIso8601(text);
  EXPECT_TRUE(parts.has_value()) << text;
  return parts.value_or(TimeDateParts{});
}

// Every field of the parts, to compare them whole and name them in a message.
std::string Fields(const TimeDateParts& p) {
  std::string out;
  for (int v : {int{p.has_date}, int{p.has_time}, int{p.zoned}, p.year, p.month, p.day, p.hour,
                p.minute, p.second, p.millisecond, p.offset_minutes}) {
    out += std::to_string(v) + " ";
  }
  return out;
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
  EXPECT_EQ(Fields(*DecodeTimeDate(dated.data())), Fields(MustParse("2026-12-22T11:06:57.002Z")));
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
    EXPECT_EQ(Fields(*decoded), Fields(MustParse(c.iso)));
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
          ASSERT_EQ(Fields(*back), Fields(p));
          std::string key;
          AppendTimeDateSortKey(*back, &key);
          ASSERT_LT(previous, key) << Fields(p);
          previous = key;
          uint64_t word = 0;
          for (uint8_t b : *bytes) word = (word << 8) | b;
          if (previous_word != 0) {
            ASSERT_EQ(word, previous_word + 1) << Fields(p);
          }
          previous_word = word;
        }
      }
    }
  }
}

// What a reader that writes straight from the bytes gets: the word's own counts, the day count
// and the milliseconds of the day unconverted, with the offset only where the value has a zone.
TEST(TimeDateFields, SplitsEachKindIntoItsFields) {
  const uint32_t day = static_cast<uint32_t>(DaysSinceEpoch(2026, 12, 22));
  const uint32_t clock = ((11 * 60 + 6) * 60 + 57) * 1000;  // 11:06:57
  const struct {
    const char* iso;
    TimeDateFields fields;  // has_date, has_time, has_offset, days, millis_of_day, offset
  } cases[] = {
      {"2026-12-22", {true, false, false, day, 0, 0}},
      {"0001-01-01", {true, false, false, 0, 0, 0}},
      {"11:06:57.25", {false, true, false, 0, clock + 250, 0}},                    // kind 2
      {"11:06:57.251", {false, true, false, 0, clock + 251, 0}},                   // kind 4
      {"11:06:57-23:59", {false, true, true, 0, clock, -1439}},                    // kind 4, zoned
      {"2026-12-22T11:06:57.25+01:00", {true, true, true, day, clock + 250, 60}},  // kind 3
      {"2026-12-22T11:06:57.251-05:30", {true, true, true, day, clock + 251, -330}},  // kind 5
      {"9999-12-31T23:59:59.999+23:59",
       {true, true, true, static_cast<uint32_t>(DaysSinceEpoch(9999, 12, 31)), 86399999, 1439}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    const auto bytes = EncodeTimeDate(MustParse(c.iso));
    ASSERT_TRUE(bytes.has_value());
    const auto fields = SplitTimeDate(bytes->data());
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->has_date, c.fields.has_date);
    EXPECT_EQ(fields->has_time, c.fields.has_time);
    EXPECT_EQ(fields->has_offset, c.fields.has_offset);
    EXPECT_EQ(fields->days, c.fields.days);
    EXPECT_EQ(fields->millis_of_day, c.fields.millis_of_day);
    EXPECT_EQ(fields->offset_minutes, c.fields.offset_minutes);
  }
  EXPECT_EQ(DaysSinceEpoch(2026, 12, 22), 0x0B4A83);  // kind 1's payload, as stored above
  const TimeDateBytes zeros{};
  EXPECT_FALSE(SplitTimeDate(zeros.data()).has_value());
}

}  // namespace
}  // namespace store
