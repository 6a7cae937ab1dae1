#include "client/timedate_display.h"

#include <cstring>
#include <optional>

#include "store/timedate_digits.h"

namespace client {
namespace {

using store::timedate_digits::PutDate;
using store::timedate_digits::PutOffset;
using store::timedate_digits::PutTime;

// For the listing's direct route from the bytes, two digits at a time from a table of
// the hundred pairs; every field it is given is in range, as store::SplitTimeDate checked.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* PutPair(char* out, uint32_t value) {
  std::memcpy(out, kDigitPairs + 2 * value, 2);
  return out + 2;
}

// Texts the listing would otherwise work out for every value, made once at compile time: "hh:mm:"
// for each minute of a day (also an offset's "hh:mm"), and "-MM-DD" for each day of the
// computation's year, which begins on March 1.
struct MinuteTexts {
  char text[24 * 60][8];
};
struct DayTexts {
  char text[366][8];
};

constexpr MinuteTexts MakeMinuteTexts() {
  MinuteTexts t{};
  for (int m = 0; m < 24 * 60; ++m) {
    const char text[] = {
        static_cast<char>('0' + m / 600),     static_cast<char>('0' + m / 60 % 10), ':',
        static_cast<char>('0' + m % 60 / 10), static_cast<char>('0' + m % 10),      ':'};
    for (int i = 0; i < 6; ++i) t.text[m][i] = text[i];
  }
  return t;
}

constexpr DayTexts MakeDayTexts() {
  DayTexts t{};
  for (uint32_t d = 0; d < 366; ++d) {
    const uint32_t month_day = 2141 * d + 197913;
    const uint32_t month = (month_day >> 16) - (d >= 306 ? 12 : 0);
    const uint32_t day = (month_day & 0xFFFF) / 2141 + 1;
    const char text[] = {
        '-', static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10),
        '-', static_cast<char>('0' + day / 10),   static_cast<char>('0' + day % 10)};
    for (int i = 0; i < 6; ++i) t.text[d][i] = text[i];
  }
  return t;
}

constexpr MinuteTexts kMinuteTexts = MakeMinuteTexts();
constexpr DayTexts kDayTexts = MakeDayTexts();

// Days since 0001-01-01, up to 9999-12-31's, as "YYYY-MM-DD". The date is store::DecodeTimeDate's,
// by the calendar algorithm of "Euclidean affine functions and their application to calendar
// algorithms" (2022) in 32-bit unsigned arithmetic: its days count from 0000-03-01 as the
// decoding's do, so that the leap day ends a year of the computation.
char* PutDays(char* out, uint32_t days) {
  const uint32_t n = days + 306;
  const uint32_t century_days = 4 * n + 3;
  const uint32_t century = century_days / 146097;
  const uint32_t day_of_century = century_days % 146097 / 4;
  const uint64_t year_product = uint64_t{2939745} * (4 * day_of_century + 3);
  const uint32_t year_of_century = static_cast<uint32_t>(year_product >> 32);
  const uint32_t day_of_year = static_cast<uint32_t>(year_product) / 2939745 / 4;
  const bool january_or_february = day_of_year >= 306;
  const uint32_t year = 100 * century + year_of_century + january_or_february;
  out = PutPair(out, year / 100);
  out = PutPair(out, year % 100);
  std::memcpy(out, kDayTexts.text[day_of_year], 6);
  return out + 6;
}

// Milliseconds since midnight, below a day's, as PutTime writes them.
char* PutMillisOfDay(char* out, uint32_t ms) {
  const uint32_t seconds = ms / 1000;
  const uint32_t millisecond = ms - seconds * 1000;
  const uint32_t minutes = seconds / 60;
  // "hh:mm:" and two bytes that the seconds overwrite.
  std::memcpy(out, kMinuteTexts.text[minutes], 8);
  out = PutPair(out + 6, seconds - minutes * 60);
  if (millisecond != 0) {
    *out++ = '.';
    if (millisecond % 10 == 0) return PutPair(out, millisecond / 10);
    *out++ = static_cast<char>('0' + millisecond / 100);
    out = PutPair(out, millisecond % 100);
  }
  return out;
}

// " +hh:mm" for an offset within +-23:59.
char* PutSpaceAndOffset(char* out, int offset_minutes) {
  const uint32_t magnitude =
      static_cast<uint32_t>(offset_minutes < 0 ? -offset_minutes : offset_minutes);
  *out++ = ' ';
  *out++ = offset_minutes < 0 ? '-' : '+';
  std::memcpy(out, kMinuteTexts.text[magnitude], 5);
  return out + 5;
}

}  // namespace

size_t FormatForDisplay(const store::TimeDateParts& parts, char* out) {
  char* const start = out;
  if (parts.has_date) out = PutDate(out, parts);
  if (parts.has_date && parts.has_time) *out++ = ' ';
  if (parts.has_time) out = PutTime(out, parts);
  if (parts.has_time && (parts.has_date || parts.zoned)) {
    *out++ = ' ';
    out = PutOffset(out, parts.offset_minutes);
  }
  return static_cast<size_t>(out - start);
}

size_t FormatBytesForDisplay(const uint8_t* bytes, char* out) {
  const std::optional<store::TimeDateFields> fields = store::SplitTimeDate(bytes);
  if (!fields) return 0;
  // FormatForDisplay's layout.
  char* const start = out;
  if (fields->has_date) out = PutDays(out, fields->days);
  if (fields->has_date && fields->has_time) *out++ = ' ';
  if (fields->has_time) out = PutMillisOfDay(out, fields->millis_of_day);
  if (fields->has_offset) out = PutSpaceAndOffset(out, fields->offset_minutes);
  return static_cast<size_t>(out - start);
}

std::string FormatForDisplay(const store::TimeDateParts& parts) {
  char buf[kMaxTimeDateText];
  return std::string(buf, FormatForDisplay(parts, buf));
}

}  // namespace client
