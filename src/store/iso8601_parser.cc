/*
 * Reads a date, a time of day, or a date and time with its zone from ISO 8601 text into
 * TimeDateParts. A cursor moves once from left to right through ParseDate, ParseTime and
 * ParseZone, and ParseAny picks the form from the third character. Text left over after a complete
 * form is a failure, and the first problem recorded is the one the caller gets.
 */
#include "store/iso8601_parser.h"

#include <utility>

namespace store {
namespace {

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

constexpr char kForms[] =
    "not an ISO 8601 time/date such as \"2026-12-22\", \"08:30:00\" or \"2026-12-22T11:06:57Z\"";

// A cursor over the text being parsed; every read fails cleanly at the end. The first failure
// says what is wrong.
struct Parser {
  std::string_view text;
  size_t pos = 0;
  std::string problem;

  // Returns false so that callers can fail in one statement. A later, more general reason does not
  // replace the first.
  bool Fail(std::string why) {
    if (problem.empty()) problem = std::move(why);
    return false;
  }
  bool DigitAt(size_t i) const { return i < text.size() && text[i] >= '0' && text[i] <= '9'; }
  // Takes exactly `count` digits or nothing: on failure neither pos nor *value changes. pos never
  // passes the end, so the subtraction cannot wrap.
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
  // Has to come before the day check, which uses the month for DaysInMonth and as an index into
  // kMonthNames. For 2026-02-30 that check then says "February 2026 has no day 30".
  if (p->month < 1 || p->month > 12)
    return s->Fail("there is no month " + std::to_string(p->month));
  // The encoding's calendar, so that what passes here is what it takes.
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
      // The scale is what the next digit is worth in milliseconds: 100, 10, 1, then 0. So ".5"
      // gives 500 and ".123" gives 100 + 20 + 3; ".1230" passes, while ".1234" is refused rather
      // than rounded.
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
  // Ranges are checked after the whole time is read, so a malformed time is reported as such
  // first. 24:00 is refused as hour 24.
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
  // After a colon two minute digits are required. Without one they are optional, but a digit there
  // must be the first of two: "+05" and "+0530" pass, "+053" does not.
  if (s->Literal(':') ? !s->Digits(2, &minutes) : s->DigitAt(s->pos) && !s->Digits(2, &minutes)) {
    return s->Fail(kForms);
  }
  if (hours > 23 || minutes > 59) {
    return s->Fail("the zone offset " + std::string(s->text.substr(start, s->pos - start)) +
                   " is beyond 23:59 either way");
  }
  // "+05:30" gives 330 and "-01:00" gives -60; the furthest, 23:59, is 1439 minutes.
  p->offset_minutes = sign * (hours * 60 + minutes);
  return true;
}

// Each form in turn; the first failure names the problem.
bool ParseAny(Parser* s, TimeDateParts* p) {
  // A date starts with four digits and a dash; a time alone with two digits and a colon.
  if (s->text.size() > 2 && s->text[2] == ':') {
    p->has_time = true;
    if (!ParseTime(s, p)) return false;
    if (s->AtEnd()) return true;
    // Set for a time alone only; a date and time always has a zone, so it needs no flag.
    p->zoned = true;
    return ParseZone(s, p) && (s->AtEnd() || s->Fail(kForms));
  }
  if (!ParseDate(s, p)) return false;
  p->has_date = true;
  if (s->AtEnd()) return true;
  p->has_time = true;
  // When ParseTime has already given a reason, such as an hour of 25, Fail keeps it; kForms serves
  // for a wrong separator.
  if (!s->AnyOf("Tt ") || !ParseTime(s, p)) return s->Fail(kForms);
  if (s->AtEnd()) return s->Fail("a date and time needs a zone, such as Z or +01:00");
  return ParseZone(s, p) && (s->AtEnd() || s->Fail(kForms));
}

}  // namespace

// On success *problem is left as it was; `problem` may be null when the reason is not wanted.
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

}  // namespace store
