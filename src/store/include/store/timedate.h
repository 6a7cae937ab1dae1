// Time/date values: an instant to the millisecond with the zone offset it was written in, a date
// alone, or a time of day alone, with or without a zone; their 8-byte encoding, ISO 8601 parsing,
// rendering and sort order. Pure functions over values; no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace store {

struct TimeDateParts {
  bool has_date = false;
  bool has_time = false;
  bool zoned = false;  // a time of day alone given with a zone (a date and time always has one)
  int year = 0, month = 0, day = 0;                       // local date when has_time
  int hour = 0, minute = 0, second = 0, millisecond = 0;  // local time of day
  int offset_minutes = 0;  // zone offset of a date and time or a zoned time; 0 otherwise
};

// The 8 bytes are one big-endian 64-bit word:
//   bits 63..60  kind (0 and 15 never occur, so all-zero and all-0xFF bytes are invalid):
//                1 date alone, 2 time of day alone, 3 date and time, in hundredths of a second;
//                4 time of day, 5 date and time, in milliseconds.
//   kind 1: bits 59..48 2048 (an offset of 0), bits 47..0 days since 0001-01-01 (proleptic
//           Gregorian).
//   kind 2: bits 59..48 2048 (an offset of 0), bits 47..0 hundredths of a second since midnight.
//   kind 3: bits 59..48 zone offset in minutes plus 2048, bits 47..0 hundredths of a second since
//           0001-01-01T00:00 in local time (the written wall clock, so the offset it was written
//           in is kept).
//   kind 4: bits 59..48 zone offset plus 2048, or 0 for no zone; bits 47..0 milliseconds since
//           midnight.
//   kind 5: bits 59..0 local milliseconds since 0001-01-01T00:00 times 2879, plus the zone offset
//           plus 1439 (a millisecond count and a 12-bit offset would need 61 bits).
// Kinds 1 to 3 are what the engine wrote before it kept milliseconds, and it still writes them
// whenever they can hold the value: kinds 4 and 5 only for a value that they cannot (a
// millisecond that is not a whole hundredth, a zoned time of day). So every value has exactly one
// encoding, and stored values keep theirs. Decoding checks every field, so any other bit pattern
// is refused.
using TimeDateBytes = std::array<uint8_t, 8>;

// Nullopt when the parts are impossible (2026-02-30, 25:00, an offset beyond +-23:59, neither a
// date nor a time, a year outside 1..9999). Fields a kind does not use are ignored: the date of a
// time alone, the time and offset of a date alone, the offset of a time without a zone.
std::optional<TimeDateBytes> EncodeTimeDate(const TimeDateParts& parts);
// Nullopt when the bytes are not a valid encoding.
std::optional<TimeDateParts> DecodeTimeDate(const uint8_t* bytes);

// The extended forms of ISO 8601 and RFC 3339: a date "2026-12-22"; a time of day "08:30",
// "08:30:00", "08:30:00.123"; a date and time joined by "T" (or a space, as RFC 3339 allows),
// such as "2026-12-22T11:06:57.123Z". A date and time needs a zone, a time of day may have one:
// "Z", "+01:00", "+0100" or "+01". A fraction takes "." or "," and any number of digits, of which
// those past the third must be zeros: the value holds milliseconds, and finer precision is
// refused rather than rounded away. On failure, nullopt and, when `problem` is given, what is
// wrong ("February 2026 has no day 30", "a leap second (second 60) cannot be stored").
std::optional<TimeDateParts> ParseIso8601(std::string_view text, std::string* problem = nullptr);
// The ISO 8601 form that ParseIso8601 reads back to the same parts ("Z" for offset 0; a fraction
// of two digits when the value is whole hundredths, as before milliseconds were kept, else three).
std::string FormatIso8601(const TimeDateParts& parts);
// The report's form: "2026-12-22", "08:30:00", "08:30:00 +01:00", "2026-12-22 11:06:57 +01:00"
// (UTC as +00:00), the seconds' fraction when non-zero as FormatIso8601 writes it (".25", ".05",
// ".50", ".123").
std::string FormatForDisplay(const TimeDateParts& parts);
// The same into `out`, which holds at least kMaxTimeDateText bytes; returns the length written
// (no terminator).
constexpr size_t kMaxTimeDateText = 32;
size_t FormatForDisplay(const TimeDateParts& parts, char* out);

// DecodeTimeDate and FormatForDisplay in one step, as a listing renders each value: the same text
// into `out` (at least kMaxTimeDateText bytes, of which only the returned count is written), or
// 0 when the bytes are not a valid encoding.
size_t FormatBytesForDisplay(const uint8_t* bytes, char* out);

// Appends bytes that order time/dates chronologically as instants under memcmp, prefix-free:
// times of day alone first, by time of day (a zoned one by its time of day in UTC, just after an
// unzoned one at that time); then every dated value by its instant, a date alone standing for the
// start of its day UTC and sorting just before a date and time at that instant. Date-times, and
// zoned times of day, written in different zones at the same instant get equal keys.
void AppendTimeDateSortKey(const TimeDateParts& parts, std::string* key);

}  // namespace store
