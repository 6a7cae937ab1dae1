// Reading ISO 8601 time/dates: each refusal with the problem it names. What each accepted form
// parses to is checked with the writer, in tests/docdb/iso8601_writer_test.cc.
#include "store/iso8601_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace store {
namespace {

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

}  // namespace
}  // namespace store
