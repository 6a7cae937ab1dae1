// Time/date values as the store keeps them: an instant to the millisecond with the zone offset it
// was written in, a date alone, or a time of day alone, with or without a zone; and their 8-byte
// encoding, which docdb writes and the client and the engine read. Reading ISO 8601 is
// store/iso8601_parser.h's, writing it docdb's (docdb/iso8601_writer.h), the listing's text the
// client's (client/timedate_display.h), the order the engine's (engine/sort_key.h). Pure
// functions over values; no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "util/coding.h"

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

// The proleptic Gregorian calendar as the encoding counts it. Month 1 to 12, any year from 1.
int DaysInMonth(int year, int month);
// Days from 0001-01-01 to a date that exists (kind 1's payload).
int64_t DaysSinceEpoch(int year, int month, int day);

// The layout above in numbers, for EncodeTimeDate and SplitTimeDate alike.
namespace timedate_layout {
inline constexpr int kKindDate = 1;
inline constexpr int kKindTime = 2;
inline constexpr int kKindDateTime = 3;
inline constexpr int kKindTimeMillis = 4;
inline constexpr int kKindDateTimeMillis = 5;
inline constexpr int kOffsetBias = 2048;  // bits 59..48 for an offset of 0
inline constexpr int kMaxOffsetMinutes = 23 * 60 + 59;
inline constexpr int kOffsetCount = 2 * kMaxOffsetMinutes + 1;  // the radix of kind 5's offset
inline constexpr int64_t kDaysInRange = 3652059;                // 0001-01-01 to 9999-12-31
inline constexpr int64_t kCentisPerDay = 24LL * 60 * 60 * 100;
inline constexpr int64_t kMillisPerDay = kCentisPerDay * 10;
inline constexpr uint64_t kLow48 = 0xFFFFFFFFFFFFULL;
inline constexpr uint64_t kLow60 = 0x0FFFFFFFFFFFFFFFULL;

constexpr bool OffsetIsValid(int offset) {
  return offset >= -kMaxOffsetMinutes && offset <= kMaxOffsetMinutes;
}
}  // namespace timedate_layout

// A valid encoding's fields as the word holds them, before DecodeTimeDate turns the day count
// into a calendar date and the milliseconds into a clock: for readers that write a value straight
// from its bytes and do those steps more cheaply themselves. Every field is checked as
// DecodeTimeDate checks it (which is built on this), so nullopt comes for exactly the bytes that
// it refuses.
struct TimeDateFields {
  bool has_date = false;
  bool has_time = false;
  bool has_offset = false;     // a date and time, or a zoned time of day
  uint32_t days = 0;           // since 0001-01-01, below timedate_layout::kDaysInRange
  uint32_t millis_of_day = 0;  // local time of day, below a day's
  int offset_minutes = 0;      // within +-23:59; 0 without has_offset
};

// Inline because a listing splits every time/date it shows: a call for each made rendering one
// nearly a third slower.
inline std::optional<TimeDateFields> SplitTimeDate(const uint8_t* bytes) {
  const uint64_t word = util::DecodeBigEndian64(bytes);
  using namespace timedate_layout;
  const int kind = static_cast<int>(word >> 60);
  const int offset_field = static_cast<int>((word >> 48) & 0xFFF);
  const int offset = offset_field - kOffsetBias;
  const uint64_t payload = word & kLow48;
  TimeDateFields f;
  switch (kind) {
    case kKindDate:
      if (offset != 0 || payload >= static_cast<uint64_t>(kDaysInRange)) return std::nullopt;
      f.has_date = true;
      f.days = static_cast<uint32_t>(payload);
      return f;
    case kKindTime:
      if (offset != 0 || payload >= kCentisPerDay) return std::nullopt;
      f.has_time = true;
      f.millis_of_day = static_cast<uint32_t>(payload * 10);
      return f;
    case kKindDateTime: {
      if (!OffsetIsValid(offset) ||
          payload >= static_cast<uint64_t>(kDaysInRange * kCentisPerDay)) {
        return std::nullopt;
      }
      const uint64_t days = payload / kCentisPerDay;
      f.has_date = f.has_time = f.has_offset = true;
      f.days = static_cast<uint32_t>(days);
      f.millis_of_day = static_cast<uint32_t>((payload - days * kCentisPerDay) * 10);
      f.offset_minutes = offset;
      return f;
    }
    case kKindTimeMillis:
      if (payload >= kMillisPerDay) return std::nullopt;
      if (offset_field == 0) {
        if (payload % 10 == 0) return std::nullopt;  // kind 2 holds it
      } else if (OffsetIsValid(offset)) {
        f.has_offset = true;
        f.offset_minutes = offset;
      } else {
        return std::nullopt;
      }
      f.has_time = true;
      f.millis_of_day = static_cast<uint32_t>(payload);
      return f;
    case kKindDateTimeMillis: {
      const uint64_t packed = word & kLow60;
      const uint64_t local = packed / kOffsetCount;
      // Whole hundredths are kind 3's.
      if (local >= static_cast<uint64_t>(kDaysInRange * kMillisPerDay) || local % 10 == 0) {
        return std::nullopt;
      }
      const uint64_t days = local / kMillisPerDay;
      f.has_date = f.has_time = f.has_offset = true;
      f.days = static_cast<uint32_t>(days);
      f.millis_of_day = static_cast<uint32_t>(local - days * kMillisPerDay);
      f.offset_minutes = static_cast<int>(packed - local * kOffsetCount) - kMaxOffsetMinutes;
      return f;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace store
