// Time/date values: an instant to the hundredth of a second with the zone offset it was written
// in, a date alone, or a time of day alone; their 8-byte encoding, ISO 8601 parsing, rendering
// and sort order. Pure functions over values; no state.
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
  int year = 0, month = 0, day = 0;                       // local date when has_time
  int hour = 0, minute = 0, second = 0, centisecond = 0;  // local time of day
  int offset_minutes = 0;  // zone offset of a date and time; 0 otherwise
};

// The 8 bytes are one big-endian 64-bit word:
//   bits 63..60  kind: 1 date alone, 2 time of day alone, 3 date and time (0 and 15 never occur,
//                so all-zero and all-0xFF bytes are invalid)
//   bits 59..48  zone offset in minutes plus 2048 (offset 0 for a date or a time alone)
//   bits 47..0   date alone: days since 0001-01-01 (proleptic Gregorian);
//                time alone: hundredths of a second since midnight;
//                date and time: hundredths of a second since 0001-01-01T00:00 in local time (the
//                written wall clock, so the offset it was written in is kept).
// Decoding checks every field, so any other bit pattern is refused.
using TimeDateBytes = std::array<uint8_t, 8>;

// Nullopt when the parts are impossible (2026-02-30, 25:00, an offset beyond +-23:59, neither a
// date nor a time, a year outside 1..9999). Fields a kind does not use are ignored: the date of a
// time alone, the time and offset of a date alone.
std::optional<TimeDateBytes> EncodeTimeDate(const TimeDateParts& parts);
// Nullopt when the bytes are not a valid encoding.
std::optional<TimeDateParts> DecodeTimeDate(const uint8_t* bytes);

// "2026-12-22", "08:30:00", "08:30:00.25", "2026-12-22T11:06:57Z",
// "2026-12-22T11:06:57.25+01:00". A date and time needs a zone ("Z" or +hh:mm); a time alone
// takes none. Seconds are required; a fraction has one or two digits (more would be precision the
// value cannot hold, so it is refused rather than rounded). Nullopt for anything else.
std::optional<TimeDateParts> ParseIso8601(std::string_view text);
// The ISO 8601 form that ParseIso8601 reads back to the same parts ("Z" for offset 0).
std::string FormatIso8601(const TimeDateParts& parts);
// The report's form: "2026-12-22", "08:30:00", "2026-12-22 11:06:57 +01:00" (UTC as +00:00),
// seconds with two digits of hundredths (".25", ".05", ".50") when those are non-zero.
std::string FormatForDisplay(const TimeDateParts& parts);
// The same into `out`, which holds at least kMaxTimeDateText bytes; returns the length written
// (no terminator).
constexpr size_t kMaxTimeDateText = 32;
size_t FormatForDisplay(const TimeDateParts& parts, char* out);

// Appends bytes that order time/dates chronologically as instants under memcmp, prefix-free:
// times of day alone first, by time of day; then every dated value by its instant, a date alone
// standing for the start of its day UTC and sorting just before a date and time at that instant.
// Date-times written in different zones at the same instant get equal keys.
void AppendTimeDateSortKey(const TimeDateParts& parts, std::string* key);

}  // namespace store
