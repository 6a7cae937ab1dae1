// The digits of a time/date's parts as text, shared by the two places that write them: docdb's
// ISO 8601 export and the listing's display. Digit writers instead of snprintf, since both write
// every time/date they meet. Each writes at `out`, which has the room, and returns the end; none
// writes a terminator. Header-only, plain functions.
#pragma once

#include "store/timedate.h"

namespace store::timedate_digits {

inline char* PutDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// "YYYY-MM-DD".
inline char* PutDate(char* out, const TimeDateParts& p) {
  out = PutDigits(out, p.year, 4);
  *out++ = '-';
  out = PutDigits(out, p.month, 2);
  *out++ = '-';
  return PutDigits(out, p.day, 2);
}

// "hh:mm:ss", and the fraction when there is one.
inline char* PutTime(char* out, const TimeDateParts& p) {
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

// "+hh:mm" or "-hh:mm".
inline char* PutOffset(char* out, int offset_minutes) {
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  *out++ = offset_minutes < 0 ? '-' : '+';
  out = PutDigits(out, magnitude / 60, 2);
  *out++ = ':';
  return PutDigits(out, magnitude % 60, 2);
}

}  // namespace store::timedate_digits
