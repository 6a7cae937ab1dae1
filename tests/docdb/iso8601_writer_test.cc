// Writing time/dates in ISO 8601: each form that the store parses, what it writes back as, and
// that the text keeps through the stored encoding and parses again to the same.
#include "docdb/iso8601_writer.h"

#include <gtest/gtest.h>

#include <string_view>

#include "store/iso8601_parser.h"

namespace docdb {
namespace {

using store::DecodeTimeDate;
using store::EncodeTimeDate;
using store::ParseIso8601;
using store::TimeDateParts;

TimeDateParts MustParse(std::string_view text) {
  auto parts = ParseIso8601(text);
  EXPECT_TRUE(parts.has_value()) << text;
  return parts.value_or(TimeDateParts{});
}

TEST(TimeDateParse, AcceptsEachFormAndRoundTrips) {
  struct Case {
    const char* text;
    const char* iso;  // FormatIso8601 of the parsed parts
  };
  const Case cases[] = {
      {"2026-12-22", "2026-12-22"},
      {"08:30:00", "08:30:00"},
      {"08:30:00.25", "08:30:00.25"},
      {"08:30:00.5", "08:30:00.50"},
      {"23:59:59.99", "23:59:59.99"},
      {"2026-12-22T11:06:57Z", "2026-12-22T11:06:57Z"},
      {"2026-12-22T11:06:57.25+01:00", "2026-12-22T11:06:57.25+01:00"},
      {"2026-12-22T11:06:57-05:30", "2026-12-22T11:06:57-05:30"},
      {"2026-12-22T11:06:57+00:00", "2026-12-22T11:06:57Z"},
      {"2024-02-29", "2024-02-29"},
      {"2000-02-29", "2000-02-29"},
      {"0001-01-01T00:00:00+23:59", "0001-01-01T00:00:00+23:59"},
      {"9999-12-31T23:59:59.99-23:59", "9999-12-31T23:59:59.99-23:59"},
      // Milliseconds, and fractions of any length ending in zeros.
      {"2026-12-22T11:06:57.123Z", "2026-12-22T11:06:57.123Z"},
      {"2026-12-22T11:06:57.005+01:00", "2026-12-22T11:06:57.005+01:00"},
      {"2026-12-22T11:06:57.120Z", "2026-12-22T11:06:57.12Z"},
      {"2026-12-22T11:06:57,5Z", "2026-12-22T11:06:57.50Z"},
      {"2026-12-22T11:06:57.123000Z", "2026-12-22T11:06:57.123Z"},
      {"08:30:00.001", "08:30:00.001"},
      {"9999-12-31T23:59:59.999-23:59", "9999-12-31T23:59:59.999-23:59"},
      {"0001-01-01T00:00:00.001+23:59", "0001-01-01T00:00:00.001+23:59"},
      // Without seconds; basic and hour-only offsets; a space or a small t between; small z.
      {"2026-12-22T11:06Z", "2026-12-22T11:06:00Z"},
      {"08:30", "08:30:00"},
      {"2026-12-22T11:06:57+0100", "2026-12-22T11:06:57+01:00"},
      {"2026-12-22T11:06:57-05", "2026-12-22T11:06:57-05:00"},
      {"2026-12-22 11:06:57Z", "2026-12-22T11:06:57Z"},
      {"2026-12-22t11:06:57z", "2026-12-22T11:06:57Z"},
      // A time of day with a zone keeps it.
      {"08:30:00Z", "08:30:00Z"},
      {"08:30+01:00", "08:30:00+01:00"},
      {"23:59:59.999-0530", "23:59:59.999-05:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TimeDateParts parts = MustParse(c.text);
    EXPECT_EQ(FormatIso8601(parts), c.iso);

    const auto bytes = EncodeTimeDate(parts);
    ASSERT_TRUE(bytes.has_value());
    const auto decoded = DecodeTimeDate(bytes->data());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(FormatIso8601(*decoded), c.iso);
    EXPECT_EQ(FormatIso8601(MustParse(FormatIso8601(*decoded))), c.iso);
  }
}

}  // namespace
}  // namespace docdb
