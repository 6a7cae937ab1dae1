#include "store/timedate.h"

#include <cstring>

namespace store {
namespace {

constexpr int kKindDate = 1;
constexpr int kKindTime = 2;
constexpr int kKindDateTime = 3;
constexpr int kKindTimeMillis = 4;
constexpr int kKindDateTimeMillis = 5;
constexpr int kOffsetBias = 2048;
constexpr int kMaxOffsetMinutes = 23 * 60 + 59;
constexpr int kOffsetCount = 2 * kMaxOffsetMinutes + 1;  // the radix of kind 5's offset
constexpr int64_t kCentisPerDay = 24LL * 60 * 60 * 100;
constexpr int64_t kMillisPerDay = kCentisPerDay * 10;
constexpr uint64_t kLow48 = 0xFFFFFFFFFFFFULL;
constexpr uint64_t kLow60 = 0x0FFFFFFFFFFFFFFFULL;

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool DateIsValid(int y, int m, int d) {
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
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 306 days separate 0000-03-01, the computation's origin, from 0001-01-01.
  return era * 146097 + doe - 306;
}

void CivilFromDays(int64_t days, int* y, int* m, int* d) {
  const int64_t z = days + 306;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(era * 400 + yoe + (*m <= 2));
}

constexpr int64_t kDaysInRange = DaysFromCivil(9999, 12, 31) + 1;

int64_t MillisOfDay(const TimeDateParts& p) {
  return ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
}

void SplitMillisOfDay(int64_t ms, TimeDateParts* p) {
  p->millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p->second = static_cast<int>(ms % 60);
  ms /= 60;
  p->minute = static_cast<int>(ms % 60);
  p->hour = static_cast<int>(ms / 60);
}

// A date and time as local milliseconds since 0001-01-01T00:00, and back.
int64_t LocalMillis(const TimeDateParts& p) {
  return DaysFromCivil(p.year, p.month, p.day) * kMillisPerDay + MillisOfDay(p);
}

void SplitLocalMillis(int64_t ms, TimeDateParts* p) {
  CivilFromDays(ms / kMillisPerDay, &p->year, &p->month, &p->day);
  SplitMillisOfDay(ms % kMillisPerDay, p);
}

void AppendBigEndian(uint64_t v, int bytes, std::string* out) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

constexpr char kForms[] =
    "not an ISO 8601 time/date such as \"2026-12-22\", \"08:30:00\" or \"2026-12-22T11:06:57Z\"";

// A cursor over the text being parsed; every read fails cleanly at the end. The first failure
// says what is wrong.
struct Parser {
  std::string_view text;
  size_t pos = 0;
  std::string problem;

  bool Fail(std::string why) {
    if (problem.empty()) problem = std::move(why);
    return false;
  }
  bool DigitAt(size_t i) const { return i < text.size() && text[i] >= '0' && text[i] <= '9'; }
  bool Digits(int count, int* value) {
    if (text.size() - pos < static_cast<size_t>(count)) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
      if (!DigitAt(pos + i)) return false;
      v = v * 10 + (text[pos + i] - '0');
    }
    pos += count;
    *value = v;
    return true;
  }
  bool Literal(char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  }
  bool AnyOf(std::string_view chars) {
    if (pos >= text.size() || chars.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
  }
  bool AtEnd() const { return pos == text.size(); }
};

bool ParseDate(Parser* s, TimeDateParts* p) {
  if (!(s->Digits(4, &p->year) && s->Literal('-') && s->Digits(2, &p->month) && s->Literal('-') &&
        s->Digits(2, &p->day))) {
    return s->Fail(kForms);
  }
  if (p->year == 0) return s->Fail("there is no year 0 (years run from 0001 to 9999)");
  if (p->month < 1 || p->month > 12)
    return s->Fail("there is no month " + std::to_string(p->month));
  if (p->day < 1 || p->day > DaysInMonth(p->year, p->month)) {
    return s->Fail(std::string(kMonthNames[p->month - 1]) + " " + std::to_string(p->year) +
                   " has no day " + std::to_string(p->day));
  }
  return true;
}

// hh:mm, hh:mm:ss, or with a fraction of any length whose digits past the milliseconds are zeros.
bool ParseTime(Parser* s, TimeDateParts* p) {
  if (!(s->Digits(2, &p->hour) && s->Literal(':') && s->Digits(2, &p->minute))) {
    return s->Fail(kForms);
  }
  p->second = p->millisecond = 0;
  if (s->Literal(':')) {
    if (!s->Digits(2, &p->second)) return s->Fail(kForms);
    if (s->AnyOf(".,")) {
      if (!s->DigitAt(s->pos)) return s->Fail(kForms);
      int scale = 100;
      for (; s->DigitAt(s->pos); ++s->pos) {
        const int digit = s->text[s->pos] - '0';
        if (scale == 0 && digit != 0) {
          return s->Fail("a time finer than a millisecond cannot be stored");
        }
        p->millisecond += digit * scale;
        scale /= 10;
      }
    }
  }
  if (p->hour > 23) return s->Fail("there is no hour " + std::to_string(p->hour));
  if (p->minute > 59) return s->Fail("there is no minute " + std::to_string(p->minute));
  if (p->second == 60) return s->Fail("a leap second (second 60) cannot be stored");
  if (p->second > 60) return s->Fail("there is no second " + std::to_string(p->second));
  return true;
}

// Z, +hh:mm, +hhmm or +hh (and the same with -).
bool ParseZone(Parser* s, TimeDateParts* p) {
  if (s->AnyOf("Zz")) {
    p->offset_minutes = 0;
    return true;
  }
  const size_t start = s->pos;
  int sign = 0;
  if (s->Literal('+')) {
    sign = 1;
  } else if (s->Literal('-')) {
    sign = -1;
  } else {
    return s->Fail(kForms);
  }
  int hours = 0, minutes = 0;
  if (!s->Digits(2, &hours)) return s->Fail(kForms);
  if (s->Literal(':') ? !s->Digits(2, &minutes) : s->DigitAt(s->pos) && !s->Digits(2, &minutes)) {
    return s->Fail(kForms);
  }
  if (hours > 23 || minutes > 59) {
    return s->Fail("the zone offset " + std::string(s->text.substr(start, s->pos - start)) +
                   " is beyond 23:59 either way");
  }
  p->offset_minutes = sign * (hours * 60 + minutes);
  return true;
}

// Digit writers instead of snprintf: time/dates are formatted once per listed value.
char* PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

char* PutDate(char* out, const TimeDateParts& p) {
  out = PutDigits(out, p.year, 4);
  *out++ = '-';
  out = PutDigits(out, p.month, 2);
  *out++ = '-';
  return PutDigits(out, p.day, 2);
}

char* PutTime(char* out, const TimeDateParts& p) {
  out = PutDigits(out, p.hour, 2);
  *out++ = ':';
  out = PutDigits(out, p.minute, 2);
  *out++ = ':';
  out = PutDigits(out, p.second, 2);
  if (p.millisecond != 0) {
    *out++ = '.';
    // Whole hundredths keep the two digits they were always written with.
    out = p.millisecond % 10 == 0 ? PutDigits(out, p.millisecond / 10, 2)
                                  : PutDigits(out, p.millisecond, 3);
  }
  return out;
}

char* PutOffset(char* out, int offset_minutes) {
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  *out++ = offset_minutes < 0 ? '-' : '+';
  out = PutDigits(out, magnitude / 60, 2);
  *out++ = ':';
  return PutDigits(out, magnitude % 60, 2);
}

// The same for the listing's direct route from the bytes, two digits at a time from a table of
// the hundred pairs; every field it is given is in range, as the decoding checked.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* PutPair(char* out, uint32_t value) {
  std::memcpy(out, kDigitPairs + 2 * value, 2);
  return out + 2;
}

// Days since 0001-01-01, below kDaysInRange, as "YYYY-MM-DD". The date is CivilFromDays's, by
// Neri and Schneider's calendar algorithm ("Euclidean affine functions and their application to
// calendar algorithms", 2022) in 32-bit unsigned arithmetic: its days count from 0000-03-01 as
// CivilFromDays's do, so that the leap day ends a year of the computation.
char* PutDays(char* out, uint32_t days) {
  const uint32_t n = days + 306;
  const uint32_t century_days = 4 * n + 3;
  const uint32_t century = century_days / 146097;
  const uint32_t day_of_century = century_days % 146097 / 4;
  const uint64_t year_product = uint64_t{2939745} * (4 * day_of_century + 3);
  const uint32_t year_of_century = static_cast<uint32_t>(year_product >> 32);
  const uint32_t day_of_year = static_cast<uint32_t>(year_product) / 2939745 / 4;
  const uint32_t month_day = 2141 * day_of_year + 197913;
  const bool january_or_february = day_of_year >= 306;
  const uint32_t year = 100 * century + year_of_century + january_or_february;
  const uint32_t month = (month_day >> 16) - (january_or_february ? 12 : 0);
  const uint32_t day = (month_day & 0xFFFF) / 2141 + 1;
  out = PutPair(out, year / 100);
  out = PutPair(out, year % 100);
  *out++ = '-';
  out = PutPair(out, month);
  *out++ = '-';
  return PutPair(out, day);
}

// Milliseconds since midnight, below kMillisPerDay, as PutTime writes them.
char* PutMillisOfDay(char* out, uint32_t ms) {
  const uint32_t seconds = ms / 1000;
  const uint32_t millisecond = ms - seconds * 1000;
  const uint32_t minutes = seconds / 60;
  out = PutPair(out, minutes / 60);
  *out++ = ':';
  out = PutPair(out, minutes % 60);
  *out++ = ':';
  out = PutPair(out, seconds % 60);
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
  out = PutPair(out, magnitude / 60);
  *out++ = ':';
  return PutPair(out, magnitude % 60);
}

bool OffsetIsValid(int offset) {
  return offset >= -kMaxOffsetMinutes && offset <= kMaxOffsetMinutes;
}

uint64_t Word(int kind, int offset_field, uint64_t payload) {
  return (static_cast<uint64_t>(kind) << 60) | (static_cast<uint64_t>(offset_field) << 48) |
         payload;
}

}  // namespace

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
    word = whole_hundredths ? Word(kKindDateTime, parts.offset_minutes + kOffsetBias, local / 10)
                            : Word(kKindDateTimeMillis, 0,
                                   local * kOffsetCount + parts.offset_minutes + kMaxOffsetMinutes);
  } else if (parts.has_date) {
    word = Word(kKindDate, kOffsetBias, DaysFromCivil(parts.year, parts.month, parts.day));
  } else if (parts.has_time) {
    if (parts.zoned && !OffsetIsValid(parts.offset_minutes)) return std::nullopt;
    word = whole_hundredths && !parts.zoned
               ? Word(kKindTime, kOffsetBias, MillisOfDay(parts) / 10)
               : Word(kKindTimeMillis, parts.zoned ? parts.offset_minutes + kOffsetBias : 0,
                      MillisOfDay(parts));
  } else {
    return std::nullopt;
  }
  TimeDateBytes bytes;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  return bytes;
}

std::optional<TimeDateParts> DecodeTimeDate(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
  const int kind = static_cast<int>(word >> 60);
  const int offset_field = static_cast<int>((word >> 48) & 0xFFF);
  const int offset = offset_field - kOffsetBias;
  const int64_t payload = static_cast<int64_t>(word & kLow48);
  TimeDateParts p;
  switch (kind) {
    case kKindDate:
      if (offset != 0 || payload >= kDaysInRange) return std::nullopt;
      p.has_date = true;
      CivilFromDays(payload, &p.year, &p.month, &p.day);
      return p;
    case kKindTime:
      if (offset != 0 || payload >= kCentisPerDay) return std::nullopt;
      p.has_time = true;
      SplitMillisOfDay(payload * 10, &p);
      return p;
    case kKindDateTime:
      if (!OffsetIsValid(offset) || payload >= kDaysInRange * kCentisPerDay) return std::nullopt;
      p.has_date = p.has_time = true;
      p.offset_minutes = offset;
      SplitLocalMillis(payload * 10, &p);
      return p;
    case kKindTimeMillis:
      if (payload >= kMillisPerDay) return std::nullopt;
      if (offset_field == 0) {
        if (payload % 10 == 0) return std::nullopt;  // kind 2 holds it
      } else if (OffsetIsValid(offset)) {
        p.zoned = true;
        p.offset_minutes = offset;
      } else {
        return std::nullopt;
      }
      p.has_time = true;
      SplitMillisOfDay(payload, &p);
      return p;
    case kKindDateTimeMillis: {
      const uint64_t packed = word & kLow60;
      const int64_t local = static_cast<int64_t>(packed / kOffsetCount);
      // Whole hundredths are kind 3's.
      if (local >= kDaysInRange * kMillisPerDay || local % 10 == 0) return std::nullopt;
      p.has_date = p.has_time = true;
      p.offset_minutes = static_cast<int>(packed % kOffsetCount) - kMaxOffsetMinutes;
      SplitLocalMillis(local, &p);
      return p;
    }
    default:
      return std::nullopt;
  }
}

namespace {

// Each form in turn; the first failure names the problem.
bool ParseAny(Parser* s, TimeDateParts* p) {
  // A date starts with four digits and a dash; a time alone with two digits and a colon.
  if (s->text.size() > 2 && s->text[2] == ':') {
    p->has_time = true;
    if (!ParseTime(s, p)) return false;
    if (s->AtEnd()) return true;
    p->zoned = true;
    return ParseZone(s, p) && (s->AtEnd() || s->Fail(kForms));
  }
  if (!ParseDate(s, p)) return false;
  p->has_date = true;
  if (s->AtEnd()) return true;
  p->has_time = true;
  if (!s->AnyOf("Tt ") || !ParseTime(s, p)) return s->Fail(kForms);
  if (s->AtEnd()) return s->Fail("a date and time needs a zone, such as Z or +01:00");
  return ParseZone(s, p) && (s->AtEnd() || s->Fail(kForms));
}

}  // namespace

std::optional<TimeDateParts> ParseIso8601(std::string_view text, std::string* problem) {
  Parser s;
  s.text = text;
  TimeDateParts p;
  if (!ParseAny(&s, &p)) {
    if (problem != nullptr) *problem = s.problem.empty() ? kForms : s.problem;
    return std::nullopt;
  }
  return p;
}

std::string FormatIso8601(const TimeDateParts& parts) {
  char buf[kMaxTimeDateText];
  char* out = buf;
  if (parts.has_date) out = PutDate(out, parts);
  if (parts.has_date && parts.has_time) *out++ = 'T';
  if (parts.has_time) out = PutTime(out, parts);
  if (parts.has_time && (parts.has_date || parts.zoned)) {
    if (parts.offset_minutes == 0) {
      *out++ = 'Z';
    } else {
      out = PutOffset(out, parts.offset_minutes);
    }
  }
  return std::string(buf, out);
}

size_t FormatForDisplay(const TimeDateParts& parts, char* out) {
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
  const uint64_t word = uint64_t{bytes[0]} << 56 | uint64_t{bytes[1]} << 48 |
                        uint64_t{bytes[2]} << 40 | uint64_t{bytes[3]} << 32 |
                        uint64_t{bytes[4]} << 24 | uint64_t{bytes[5]} << 16 |
                        uint64_t{bytes[6]} << 8 | uint64_t{bytes[7]};
  const int kind = static_cast<int>(word >> 60);
  const int offset_field = static_cast<int>((word >> 48) & 0xFFF);
  int offset = offset_field - kOffsetBias;
  const uint64_t payload = word & kLow48;
  // The fields each kind holds, checked as DecodeTimeDate checks them.
  bool has_date = false, has_time = false, has_offset = false;
  uint64_t days = 0;
  uint64_t millis = 0;  // of the day
  switch (kind) {
    case kKindDate:
      if (offset != 0 || payload >= static_cast<uint64_t>(kDaysInRange)) return 0;
      has_date = true;
      days = payload;
      break;
    case kKindTime:
      if (offset != 0 || payload >= kCentisPerDay) return 0;
      has_time = true;
      millis = payload * 10;
      break;
    case kKindDateTime:
      if (!OffsetIsValid(offset) ||
          payload >= static_cast<uint64_t>(kDaysInRange * kCentisPerDay)) {
        return 0;
      }
      has_date = has_time = has_offset = true;
      days = payload / kCentisPerDay;
      millis = (payload - days * kCentisPerDay) * 10;
      break;
    case kKindTimeMillis:
      if (payload >= kMillisPerDay) return 0;
      if (offset_field == 0) {
        if (payload % 10 == 0) return 0;  // kind 2 holds it
      } else if (OffsetIsValid(offset)) {
        has_offset = true;
      } else {
        return 0;
      }
      has_time = true;
      millis = payload;
      break;
    case kKindDateTimeMillis: {
      const uint64_t packed = word & kLow60;
      const uint64_t local = packed / kOffsetCount;
      // Whole hundredths are kind 3's.
      if (local >= static_cast<uint64_t>(kDaysInRange * kMillisPerDay) || local % 10 == 0) return 0;
      has_date = has_time = has_offset = true;
      days = local / kMillisPerDay;
      millis = local - days * kMillisPerDay;
      offset = static_cast<int>(packed - local * kOffsetCount) - kMaxOffsetMinutes;
      break;
    }
    default:
      return 0;
  }
  // Then FormatForDisplay's layout.
  char* const start = out;
  if (has_date) out = PutDays(out, static_cast<uint32_t>(days));
  if (has_date && has_time) *out++ = ' ';
  if (has_time) out = PutMillisOfDay(out, static_cast<uint32_t>(millis));
  if (has_offset) out = PutSpaceAndOffset(out, offset);
  return static_cast<size_t>(out - start);
}

std::string FormatForDisplay(const TimeDateParts& parts) {
  char buf[kMaxTimeDateText];
  return std::string(buf, FormatForDisplay(parts, buf));
}

void AppendTimeDateSortKey(const TimeDateParts& parts, std::string* key) {
  const int64_t offset_millis = parts.offset_minutes * 60000LL;
  if (!parts.has_date) {
    int64_t utc = MillisOfDay(parts);
    if (parts.zoned) utc = ((utc - offset_millis) % kMillisPerDay + kMillisPerDay) % kMillisPerDay;
    key->push_back('\x01');
    AppendBigEndian(static_cast<uint64_t>(utc), 4, key);
    key->push_back(parts.zoned ? '\x01' : '\x00');
    return;
  }
  // UTC can fall up to a day before 0001-01-01; the bias keeps the count unsigned.
  int64_t utc = DaysFromCivil(parts.year, parts.month, parts.day) * kMillisPerDay + kMillisPerDay;
  if (parts.has_time) utc += MillisOfDay(parts) - offset_millis;
  key->push_back('\x02');
  AppendBigEndian(static_cast<uint64_t>(utc), 8, key);
  key->push_back(parts.has_time ? '\x01' : '\x00');
}

}  // namespace store
