#include "store/timedate.h"

namespace store {
namespace {

constexpr int kKindDate = 1;
constexpr int kKindTime = 2;
constexpr int kKindDateTime = 3;
constexpr int kOffsetBias = 2048;
constexpr int kMaxOffsetMinutes = 23 * 60 + 59;
constexpr int64_t kCentisPerDay = 24LL * 60 * 60 * 100;

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool DateIsValid(int y, int m, int d) {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool TimeIsValid(int h, int min, int s, int cs) {
  return h >= 0 && h <= 23 && min >= 0 && min <= 59 && s >= 0 && s <= 59 && cs >= 0 && cs <= 99;
}

// Days since 0001-01-01 of a proleptic Gregorian date (valid dates only).
int64_t DaysFromCivil(int y, int m, int d) {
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

const int64_t kDaysInRange = DaysFromCivil(9999, 12, 31) + 1;

int64_t CentisOfDay(const TimeDateParts& p) {
  return ((p.hour * 60LL + p.minute) * 60 + p.second) * 100 + p.centisecond;
}

void SplitCentisOfDay(int64_t c, TimeDateParts* p) {
  p->centisecond = static_cast<int>(c % 100);
  c /= 100;
  p->second = static_cast<int>(c % 60);
  c /= 60;
  p->minute = static_cast<int>(c % 60);
  p->hour = static_cast<int>(c / 60);
}

void AppendBigEndian(uint64_t v, int bytes, std::string* out) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A cursor over the text being parsed; every read fails cleanly at the end.
struct Scanner {
  std::string_view text;
  size_t pos = 0;

  bool Digits(int count, int* value) {
    if (text.size() - pos < static_cast<size_t>(count)) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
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
  bool AtEnd() const { return pos == text.size(); }
};

bool ParseDate(Scanner* s, TimeDateParts* p) {
  return s->Digits(4, &p->year) && s->Literal('-') && s->Digits(2, &p->month) && s->Literal('-') &&
         s->Digits(2, &p->day) && DateIsValid(p->year, p->month, p->day);
}

bool ParseTime(Scanner* s, TimeDateParts* p) {
  if (!(s->Digits(2, &p->hour) && s->Literal(':') && s->Digits(2, &p->minute) && s->Literal(':') &&
        s->Digits(2, &p->second))) {
    return false;
  }
  p->centisecond = 0;
  if (s->Literal('.')) {
    int tenths = 0, hundredths = 0;
    if (!s->Digits(1, &tenths)) return false;
    if (s->Digits(1, &hundredths) && s->pos < s->text.size() && s->text[s->pos] >= '0' &&
        s->text[s->pos] <= '9') {
      return false;  // a third digit: finer than a hundredth
    }
    p->centisecond = tenths * 10 + hundredths;
  }
  return TimeIsValid(p->hour, p->minute, p->second, p->centisecond);
}

bool ParseZone(Scanner* s, TimeDateParts* p) {
  if (s->Literal('Z')) {
    p->offset_minutes = 0;
    return true;
  }
  int sign = 0;
  if (s->Literal('+')) {
    sign = 1;
  } else if (s->Literal('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hours = 0, minutes = 0;
  if (!(s->Digits(2, &hours) && s->Literal(':') && s->Digits(2, &minutes))) return false;
  if (hours > 23 || minutes > 59) return false;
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
  if (p.centisecond != 0) {
    *out++ = '.';
    out = PutDigits(out, p.centisecond, 2);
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

}  // namespace

std::optional<TimeDateBytes> EncodeTimeDate(const TimeDateParts& parts) {
  int kind = 0;
  uint64_t payload = 0;
  int offset = 0;
  if (parts.has_date && !DateIsValid(parts.year, parts.month, parts.day)) return std::nullopt;
  if (parts.has_time && !TimeIsValid(parts.hour, parts.minute, parts.second, parts.centisecond)) {
    return std::nullopt;
  }
  if (parts.has_date && parts.has_time) {
    if (parts.offset_minutes < -kMaxOffsetMinutes || parts.offset_minutes > kMaxOffsetMinutes) {
      return std::nullopt;
    }
    kind = kKindDateTime;
    offset = parts.offset_minutes;
    payload =
        DaysFromCivil(parts.year, parts.month, parts.day) * kCentisPerDay + CentisOfDay(parts);
  } else if (parts.has_date) {
    kind = kKindDate;
    payload = DaysFromCivil(parts.year, parts.month, parts.day);
  } else if (parts.has_time) {
    kind = kKindTime;
    payload = CentisOfDay(parts);
  } else {
    return std::nullopt;
  }
  const uint64_t word = (static_cast<uint64_t>(kind) << 60) |
                        (static_cast<uint64_t>(offset + kOffsetBias) << 48) | payload;
  TimeDateBytes bytes;
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
  return bytes;
}

std::optional<TimeDateParts> DecodeTimeDate(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
  const int kind = static_cast<int>(word >> 60);
  const int offset = static_cast<int>((word >> 48) & 0xFFF) - kOffsetBias;
  const int64_t payload = static_cast<int64_t>(word & 0xFFFFFFFFFFFFULL);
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
      SplitCentisOfDay(payload, &p);
      return p;
    case kKindDateTime:
      if (offset < -kMaxOffsetMinutes || offset > kMaxOffsetMinutes ||
          payload >= kDaysInRange * kCentisPerDay) {
        return std::nullopt;
      }
      p.has_date = p.has_time = true;
      p.offset_minutes = offset;
      CivilFromDays(payload / kCentisPerDay, &p.year, &p.month, &p.day);
      SplitCentisOfDay(payload % kCentisPerDay, &p);
      return p;
    default:
      return std::nullopt;
  }
}

std::optional<TimeDateParts> ParseIso8601(std::string_view text) {
  Scanner s{text};
  TimeDateParts p;
  // A date starts with four digits and a dash; a time alone with two digits and a colon.
  if (text.size() > 2 && text[2] == ':') {
    if (!ParseTime(&s, &p) || !s.AtEnd()) return std::nullopt;
    p.has_time = true;
    return p;
  }
  if (!ParseDate(&s, &p)) return std::nullopt;
  p.has_date = true;
  if (s.AtEnd()) return p;
  if (!s.Literal('T') || !ParseTime(&s, &p) || !ParseZone(&s, &p) || !s.AtEnd()) {
    return std::nullopt;
  }
  p.has_time = true;
  return p;
}

std::string FormatIso8601(const TimeDateParts& parts) {
  char buf[kMaxTimeDateText];
  char* out = buf;
  if (parts.has_date) out = PutDate(out, parts);
  if (parts.has_date && parts.has_time) *out++ = 'T';
  if (parts.has_time) out = PutTime(out, parts);
  if (parts.has_date && parts.has_time) {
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
  if (parts.has_date && parts.has_time) {
    *out++ = ' ';
    out = PutOffset(out, parts.offset_minutes);
  }
  return static_cast<size_t>(out - start);
}

std::string FormatForDisplay(const TimeDateParts& parts) {
  char buf[kMaxTimeDateText];
  return std::string(buf, FormatForDisplay(parts, buf));
}

void AppendTimeDateSortKey(const TimeDateParts& parts, std::string* key) {
  if (!parts.has_date) {
    key->push_back('\x01');
    AppendBigEndian(static_cast<uint64_t>(CentisOfDay(parts)), 4, key);
    return;
  }
  // UTC can fall up to a day before 0001-01-01; the bias keeps the count unsigned.
  int64_t utc = DaysFromCivil(parts.year, parts.month, parts.day) * kCentisPerDay + kCentisPerDay;
  if (parts.has_time) utc += CentisOfDay(parts) - parts.offset_minutes * 6000LL;
  key->push_back('\x02');
  AppendBigEndian(static_cast<uint64_t>(utc), 8, key);
  key->push_back(parts.has_time ? '\x01' : '\x00');
}

}  // namespace store
