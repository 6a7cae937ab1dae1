/*
 * Converts between calendar fields and the 8-byte word of a time/date. Encoding validates the
 * parts, counts days or milliseconds on the written wall clock, and picks the kind by the parts
 * present and whether hundredths hold the time exactly. Decoding leaves the checks to
 * SplitTimeDate and turns its counts back into fields.
 */
#include "store/timedate.h"

#include "util/coding.h"

namespace store {
namespace {

using namespace timedate_layout;

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool DateIsValid(int y, int m, int d) {
  // The month is tested before DaysInMonth, which indexes a table with it.
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool TimeIsValid(int h, int min, int s, int ms) {
  return h >= 0 && h <= 23 && min >= 0 && min <= 59 && s >= 0 && s <= 59 && ms >= 0 && ms <= 999;
}

// Days since 0001-01-01 of a proleptic Gregorian date (valid dates only).
constexpr int64_t DaysFromCivil(int y, int m, int d) {
  // Shift the year to start in March so the leap day ends it.
  y -= m <= 2;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the days before it: 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 306 days separate 0000-03-01, the computation's origin, from 0001-01-01.
  return era * 146097 + doe - 306;
}

void CivilFromDays(int64_t days, int* y, int* m, int* d) {
  const int64_t z = days + 306;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days first, so a cycle's last day stays in its year: 146096 gives 145999 /
  // 365 = 399, not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(era * 400 + yoe + (*m <= 2));
}

static_assert(DaysFromCivil(9999, 12, 31) + 1 == kDaysInRange);

int64_t MillisOfDay(const TimeDateParts& p) {
  return ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
}

void SplitMillisOfDay(int64_t ms, TimeDateParts* p) {
  p->millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p->second = static_cast<int>(ms % 60);
  ms /= 60;
  p->minute = static_cast<int>(ms % 60);
  // The hour is not reduced, so `ms` must be less than a day.
  p->hour = static_cast<int>(ms / 60);
}

// A date and time as local milliseconds since 0001-01-01T00:00.
int64_t LocalMillis(const TimeDateParts& p) {
  return DaysFromCivil(p.year, p.month, p.day) * kMillisPerDay + MillisOfDay(p);
}

uint64_t Word(int kind, int offset_field, uint64_t payload) {
  // Nothing is masked: a payload past 48 bits is sound only with an offset field of 0.
  return (static_cast<uint64_t>(kind) << 60) | (static_cast<uint64_t>(offset_field) << 48) |
         payload;
}

}  // namespace

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int64_t DaysSinceEpoch(int year, int month, int day) { return DaysFromCivil(year, month, day); }

std::optional<TimeDateBytes> EncodeTimeDate(const TimeDateParts& parts) {
  if (parts.has_date && !DateIsValid(parts.year, parts.month, parts.day)) return std::nullopt;
  if (parts.has_time && !TimeIsValid(parts.hour, parts.minute, parts.second, parts.millisecond)) {
    return std::nullopt;
  }
  const bool whole_hundredths = parts.millisecond % 10 == 0;
  uint64_t word = 0;
  if (parts.has_date && parts.has_time) {
    if (!OffsetIsValid(parts.offset_minutes)) return std::nullopt;
    const int64_t local = LocalMillis(parts);
    // Milliseconds up to year 9999 (about 3.2e14) outgrow 48 bits (about 2.8e14), so the
    // millisecond kind packs time and offset into one number that runs on into the offset field's
    // bits. Adding kMaxOffsetMinutes keeps the offset's share from going negative.
    word = whole_hundredths ? Word(kKindDateTime, parts.offset_minutes + kOffsetBias, local / 10)
                            : Word(kKindDateTimeMillis, 0,
                                   local * kOffsetCount + parts.offset_minutes + kMaxOffsetMinutes);
  } else if (parts.has_date) {
    word = Word(kKindDate, kOffsetBias, DaysFromCivil(parts.year, parts.month, parts.day));
  } else if (parts.has_time) {
    if (parts.zoned && !OffsetIsValid(parts.offset_minutes)) return std::nullopt;
    // A zoned time takes the millisecond kind even at whole hundredths. There a field of 0 means
    // no zone, while +00:00 is stored as kOffsetBias, so the two stay distinct.
    word = whole_hundredths && !parts.zoned
               ? Word(kKindTime, kOffsetBias, MillisOfDay(parts) / 10)
               : Word(kKindTimeMillis, parts.zoned ? parts.offset_minutes + kOffsetBias : 0,
                      MillisOfDay(parts));
  } else {
    return std::nullopt;
  }
  TimeDateBytes bytes;
  util::EncodeBigEndian(bytes.data(), word, 8);
  return bytes;
}

std::optional<TimeDateParts> DecodeTimeDate(const uint8_t* bytes) {
  const std::optional<TimeDateFields> f = SplitTimeDate(bytes);
  if (!f) return std::nullopt;
  TimeDateParts p;
  p.has_date = f->has_date;
  p.has_time = f->has_time;
  // Only a time of day alone is said to be zoned: a date and time always has its offset.
  p.zoned = f->has_offset && !f->has_date;
  p.offset_minutes = f->offset_minutes;
  // Parts the value lacks keep their defaults.
  if (f->has_date) CivilFromDays(f->days, &p.year, &p.month, &p.day);
  if (f->has_time) SplitMillisOfDay(f->millis_of_day, &p);
  return p;
}

}  // namespace store
