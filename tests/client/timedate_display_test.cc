// Time/dates as a listing shows them: each form, and the listing's direct route from the stored
// bytes, which must agree with decoding and then formatting for every value and refuse exactly
// what decoding refuses.
#include "client/timedate_display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "store/iso8601_parser.h"

namespace client {
namespace {

// A text that does not parse is reported but does not stop the test: the caller gets default parts
// instead of reading an empty optional, and the comparison that follows still has something to
// work on.
store::TimeDateParts MustParse(std::string_view text) {
  auto parts = store::ParseIso8601(text);
  EXPECT_TRUE(parts.has_value()) << text;
  return parts.value_or(store::TimeDateParts{});
}

TEST(TimeDateDisplay, WritesEachForm) {
  struct Case {
    const char* text;
    const char* display;
  };
  // The fraction follows one rule: two digits, or three when the thousandths digit is not zero, so
  // .5 is shown as .50, .120 as .12 and .005 stays .005. Seconds left out of the text are shown as
  // 00, and Z is written as +00:00.
  const Case cases[] = {
      {"2026-12-22", "2026-12-22"},
      {"08:30:00", "08:30:00"},
      {"08:30:00.25", "08:30:00.25"},
      {"08:30:00.5", "08:30:00.50"},
      {"23:59:59.99", "23:59:59.99"},
      {"2026-12-22T11:06:57Z", "2026-12-22 11:06:57 +00:00"},
      {"2026-12-22T11:06:57.25+01:00", "2026-12-22 11:06:57.25 +01:00"},
      {"2026-12-22T11:06:57-05:30", "2026-12-22 11:06:57 -05:30"},
      {"2026-12-22T11:06:57+00:00", "2026-12-22 11:06:57 +00:00"},
      {"2024-02-29", "2024-02-29"},
      {"2000-02-29", "2000-02-29"},
      {"0001-01-01T00:00:00+23:59", "0001-01-01 00:00:00 +23:59"},
      {"9999-12-31T23:59:59.99-23:59", "9999-12-31 23:59:59.99 -23:59"},
      // Milliseconds, and fractions of any length ending in zeros.
      {"2026-12-22T11:06:57.123Z", "2026-12-22 11:06:57.123 +00:00"},
      {"2026-12-22T11:06:57.005+01:00", "2026-12-22 11:06:57.005 +01:00"},
      {"2026-12-22T11:06:57.120Z", "2026-12-22 11:06:57.12 +00:00"},
      {"2026-12-22T11:06:57,5Z", "2026-12-22 11:06:57.50 +00:00"},
      {"2026-12-22T11:06:57.123000Z", "2026-12-22 11:06:57.123 +00:00"},
      {"08:30:00.001", "08:30:00.001"},
      {"9999-12-31T23:59:59.999-23:59", "9999-12-31 23:59:59.999 -23:59"},
      {"0001-01-01T00:00:00.001+23:59", "0001-01-01 00:00:00.001 +23:59"},
      // Without seconds; basic and hour-only offsets; a space or a small t between; small z.
      {"2026-12-22T11:06Z", "2026-12-22 11:06:00 +00:00"},
      {"08:30", "08:30:00"},
      {"2026-12-22T11:06:57+0100", "2026-12-22 11:06:57 +01:00"},
      {"2026-12-22T11:06:57-05", "2026-12-22 11:06:57 -05:00"},
      {"2026-12-22 11:06:57Z", "2026-12-22 11:06:57 +00:00"},
      {"2026-12-22t11:06:57z", "2026-12-22 11:06:57 +00:00"},
      // A time of day with a zone shows it.
      {"08:30:00Z", "08:30:00 +00:00"},
      {"08:30+01:00", "08:30:00 +01:00"},
      {"23:59:59.999-0530", "23:59:59.999 -05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const store::TimeDateParts parts = MustParse(c.text);
    // Both overloads must agree. The second fills a caller's array and returns the length, which
    // bounds the string, so no terminating zero is needed. The widest rows, such as 9999-12-31
    // 23:59:59.999 -23:59, take 30 characters and must fit in kMaxTimeDateText.
    EXPECT_EQ(FormatForDisplay(parts), c.display);
    char text[kMaxTimeDateText];
    EXPECT_EQ(std::string(text, FormatForDisplay(parts, text)), c.display);
  }
}

// FormatBytesForDisplay renders straight from the bytes, the listing's route: it must give exactly
// what decoding and FormatForDisplay give, and refuse exactly what decoding refuses.
std::string DisplayByParts(const uint8_t* bytes) {
  // The marker for an empty result is the one DisplayByBytes uses, so a plain string comparison
  // covers refusals as well as texts.
  const auto parts = store::DecodeTimeDate(bytes);
  return parts ? FormatForDisplay(*parts) : std::string("(refused)");
}

// The array is filled with '#' and has eight spare bytes, so text[length] can be read even after a
// text of full length. That byte must be untouched. On a refusal the length is 0, so the check
// then falls on the first byte of the array.
std::string DisplayByBytes(const uint8_t* bytes) {
  char text[kMaxTimeDateText + 8];
  std::memset(text, '#', sizeof text);
  const size_t length = FormatBytesForDisplay(bytes, text);
  EXPECT_LE(length, kMaxTimeDateText);
  EXPECT_EQ(text[length], '#') << "wrote past the text";
  return length > 0 ? std::string(text, length) : std::string("(refused)");
}

// Lays the word out with its highest byte first: i = 0 shifts by 56. Kind 1 with offset field 2048
// and day 0 is 0x1800000000000000, so its first byte is 0x18 and the others are 0.
store::TimeDateBytes WordBytes(uint64_t word) {
  store::TimeDateBytes bytes;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  return bytes;
}

// Both routes are held against a written-out text and not just against each other, so a mistake
// they share would show here too.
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
    const auto bytes = store::EncodeTimeDate(MustParse(c.iso));
    // Stops the test before the empty optional would be dereferenced below.
    ASSERT_TRUE(bytes.has_value()) << c.iso;
    EXPECT_EQ(DisplayByBytes(bytes->data()), c.display) << c.iso;
    EXPECT_EQ(DisplayByParts(bytes->data()), c.display) << c.iso;
  }
}

TEST(TimeDateDisplayFromBytes, RefusesWhatDecodingRefuses) {
  // The kind sits in the top four bits. For kinds 1 to 4 the next twelve bits are the offset
  // field, centred on 2048, and the payload fills the low 48 bits. An offset of 2048 + 1440
  // minutes would be +24:00, one past the +23:59 that is accepted. Kind 5 has no such field: its
  // payload folds the offset in by a factor of 2879.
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
    const store::TimeDateBytes bytes = WordBytes(word);
    EXPECT_EQ(DisplayByParts(bytes.data()), "(refused)") << std::hex << word;
    EXPECT_EQ(DisplayByBytes(bytes.data()), "(refused)") << std::hex << word;
  }
}

TEST(TimeDateDisplayFromBytes, EveryDayAgreesWithDecoding) {
  // Day 0 is 0001-01-01 and the last valid number is 3652058. The loop includes kDays itself, so
  // its final round compares the two routes on a day that is refused.
  constexpr uint64_t kDays = 3652059;  // 0001-01-01 to 9999-12-31
  for (uint64_t day = 0; day <= kDays; ++day) {
    const store::TimeDateBytes bytes = WordBytes(uint64_t{1} << 60 | uint64_t{2048} << 48 | day);
    const std::string by_bytes = DisplayByBytes(bytes.data());
    // FAIL leaves the test at the first difference, so a fault that touches every date gives one
    // message and not millions.
    if (by_bytes != DisplayByParts(bytes.data())) {
      FAIL() << "day " << day << ": " << by_bytes << " != " << DisplayByParts(bytes.data());
    }
  }
}

TEST(TimeDateDisplayFromBytes, RandomWordsOfEveryKindAgreeWithDecoding) {
  // The fixed seed makes a failure repeatable with the same standard library.
  std::mt19937_64 random(20261222);
  // The ranges run slightly past what is valid, so accepted and refused values on both sides of
  // each limit turn up. Offsets reach 24:01 either way, while 23:59 is the furthest allowed.
  std::uniform_int_distribution<uint64_t> days(0, 3652059 + 2);
  std::uniform_int_distribution<uint64_t> centis(0, 8640000 + 2);
  std::uniform_int_distribution<uint64_t> millis(0, 86400000 + 2);
  std::uniform_int_distribution<int> offsets(2048 - 1441, 2048 + 1441);
  // Offsets from -1439 to +1439 minutes are 2 * 1439 + 1 = 2879 values, packed as 0 to 2878.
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
        // The remainder keeps the time inside its day: a drawn 8640001 becomes 1 and does not
        // spill into the following day.
        word = uint64_t{3} << 60 | uint64_t(offsets(random)) << 48 |
               (days(random) * 8640000 + centis(random) % 8640000);
        break;
      case 4:
        // This case sees i % 12 as 4 or 10, so half of its words have offset field 0, the form
        // without a zone, and half have a drawn offset.
        word =
            uint64_t{4} << 60 | uint64_t(i % 12 == 4 ? 0 : offsets(random)) << 48 | millis(random);
        break;
      default:
        // The product stays near 9.08e17, below 2 to the 60th (about 1.15e18), so it cannot run
        // into the kind bits.
        word = uint64_t{5} << 60 | ((days(random) * 86400000 + millis(random) % 86400000) * 2879 +
                                    packed_offsets(random));
        break;
    }
    const store::TimeDateBytes bytes = WordBytes(word);
    const std::string expected = DisplayByParts(bytes.data());
    const std::string actual = DisplayByBytes(bytes.data());
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << std::hex << word << ": " << actual << " != " << expected;
    }
  }
}

}  // namespace
}  // namespace client
