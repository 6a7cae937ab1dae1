#include "docdb/iso8601_writer.h"

namespace docdb {
namespace {

using store::TimeDateParts;

// Digit writers instead of snprintf: an export writes every time/date it holds.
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

// "9999-12-31T23:59:59.999-23:59" and a little room.
constexpr size_t kMaxIso8601Text = 32;

}  // namespace

std::string FormatIso8601(const TimeDateParts& parts) {
  char buf[kMaxIso8601Text];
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

}  // namespace docdb
