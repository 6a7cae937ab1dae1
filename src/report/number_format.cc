#include "report/number_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// clang-format off
#define VIEWLIST_POW(n) 1e##n,
#define VIEWLIST_POW10(t) \
  VIEWLIST_POW(t##0) VIEWLIST_POW(t##1) VIEWLIST_POW(t##2) VIEWLIST_POW(t##3) VIEWLIST_POW(t##4) \
  VIEWLIST_POW(t##5) VIEWLIST_POW(t##6) VIEWLIST_POW(t##7) VIEWLIST_POW(t##8) VIEWLIST_POW(t##9)

// 1e0 to 1e299, each the correctly rounded literal (exact up to 1e22).
constexpr double kPowersOfTen[] = {
    VIEWLIST_POW10(0) VIEWLIST_POW10(1) VIEWLIST_POW10(2) VIEWLIST_POW10(3) VIEWLIST_POW10(4)
    VIEWLIST_POW10(5) VIEWLIST_POW10(6) VIEWLIST_POW10(7) VIEWLIST_POW10(8) VIEWLIST_POW10(9)
    VIEWLIST_POW10(10) VIEWLIST_POW10(11) VIEWLIST_POW10(12) VIEWLIST_POW10(13) VIEWLIST_POW10(14)
    VIEWLIST_POW10(15) VIEWLIST_POW10(16) VIEWLIST_POW10(17) VIEWLIST_POW10(18) VIEWLIST_POW10(19)
    VIEWLIST_POW10(20) VIEWLIST_POW10(21) VIEWLIST_POW10(22) VIEWLIST_POW10(23) VIEWLIST_POW10(24)
    VIEWLIST_POW10(25) VIEWLIST_POW10(26) VIEWLIST_POW10(27) VIEWLIST_POW10(28) VIEWLIST_POW10(29)};
// The quick route takes magnitudes from 1e-290 to 1e290, whose first exponent estimate may fall
// one below the true -290: scaling then needs 10^296.
static_assert(sizeof kPowersOfTen / sizeof kPowersOfTen[0] > 296);

#undef VIEWLIST_POW10
#undef VIEWLIST_POW
// clang-format on

// `magnitude` times 10^k, |k| <= 296: at most two roundings, a relative error below
// 3e-16.
double ScaleByPowerOfTen(double magnitude, int k) {
  return k >= 0 ? magnitude * kPowersOfTen[k] : magnitude / kPowersOfTen[-k];
}

// The exact route: 17 digits from the exact binary value, then half up to six. to_chars rounds
// the 17th digit half to even where the rule says half up, but that never changes the result:
// the two roundings differ only by one in an even 17th digit, without a carry, and the rounding
// to six digits looks at the first seven digits alone.
void SixDigitsExactly(double magnitude, uint32_t* digits, int* exponent) {
  char text[32];
  std::to_chars_result r =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 16);
  // text is "d.dddddddddddddddde+XX" (or e-XXX).
  uint32_t six = text[0] - '0';
  for (int i = 2; i <= 6; ++i) six = six * 10 + (text[i] - '0');
  if (text[7] >= '5') ++six;
  int e = 0;
  const char* p = text + 20;  // after "e" and its sign
  for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
  if (text[19] == '-') e = -e;
  if (six == 1000000) {
    six = 100000;
    ++e;
  }
  *digits = six;
  *exponent = e;
}

// Whether `scaled`, magnitude times 10^k rounded once, lying within 1e-7 of n + 0.5 for its whole
// part n, stands for an exact value that rounds up to n + 1. The rule rounds the exact value to 17
// digits, which are 11 places after the point in [1e5, 1e6), and then by the first place: up
// when the exact value is at least n + 0.5 - 0.5e-11. For |k| <= 22, where 10^k is exact, the
// exact value's distance from n + 0.5 is that of `scaled` (exact arithmetic, as both lie in one
// binade) plus its rounding error, which one fused multiply-add gives exactly (for a product) or
// as the exact remainder over the power (for a quotient). False when undecided: |k| > 22, or a
// distance within 1e-12 of the point, which the distance's own error cannot decide.
bool NearHalfRoundsUp(double magnitude, int k, double scaled, bool* up) {
  if (k > 22 || k < -22) return false;
  const double power = kPowersOfTen[k >= 0 ? k : -k];
  const double error =
      k >= 0 ? std::fma(magnitude, power, -scaled) : std::fma(-scaled, power, magnitude) / power;
  const double whole = static_cast<double>(static_cast<uint32_t>(scaled));
  const double distance = ((scaled - whole) - 0.5) + error;
  if (distance > -4e-12) {
    *up = true;
    return true;
  }
  if (distance < -6e-12) {
    *up = false;
    return true;
  }
  return false;
}

// Six digits and the decimal exponent of a finite non-zero magnitude: scale it into
// [1e5, 1e6) in double arithmetic and round there. One that lies so near a halfway point that the
// scaling error or the first rounding to 17 digits could decide it is decided from the scaling's
// exact error where that is known (NearHalfRoundsUp); the rest, and magnitudes outside the range
// the power table covers, take the exact route.
void SixDigits(double magnitude, uint32_t* digits, int* exponent) {
  if (magnitude >= 1e-290 && magnitude <= 1e290) {
    const int binary_exponent =
        static_cast<int>((std::bit_cast<uint64_t>(magnitude) >> 52) & 0x7FF) - 1023;
    const double estimate = binary_exponent * 0.30102999566398120;  // log10(2)
    int e = static_cast<int>(estimate);
    if (e > estimate) --e;  // floor; the true exponent is e or e + 1
    double scaled = ScaleByPowerOfTen(magnitude, 5 - e);
    if (scaled >= 1e6) {
      ++e;
      scaled = ScaleByPowerOfTen(magnitude, 5 - e);
    }
    const uint32_t whole = static_cast<uint32_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    const bool clear_of_half = std::fabs(fraction - 0.5) > 1e-7;
    bool up = false;
    if (clear_of_half || NearHalfRoundsUp(magnitude, 5 - e, scaled, &up)) {
      uint32_t six = clear_of_half ? static_cast<uint32_t>(scaled + 0.5) : whole + (up ? 1 : 0);
      if (six >= 1000000) {
        six = 100000;
        ++e;
      }
      *digits = six;
      *exponent = e;
      return;
    }
  }
  SixDigitsExactly(magnitude, digits, exponent);
}

// The hundred two-digit pairs, for writing digits two at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The whole number `whole` (below 10^7) in decimal at `p`, two digits at a time from its end;
// returns the end.
[[gnu::always_inline]] inline char* PutWhole(uint32_t whole, char* p) {
  const size_t length = whole < 10        ? 1
                        : whole < 100     ? 2
                        : whole < 1000    ? 3
                        : whole < 10000   ? 4
                        : whole < 100000  ? 5
                        : whole < 1000000 ? 6
                                          : 7;
  char* const end = p + length;
  char* q = end;
  while (whole >= 100) {
    q -= 2;
    std::memcpy(q, kDigitPairs + 2 * (whole % 100), 2);
    whole /= 100;
  }
  if (whole >= 10) {
    std::memcpy(q - 2, kDigitPairs + 2 * whole, 2);
  } else {
    q[-1] = static_cast<char>('0' + whole);
  }
  return end;
}

// Whether the exact `magnitude`, which lies within half an ulp of the tie n/100, rounds up when
// the rule rounds it to 17 digits, `places` of them after the point, and then by the first
// place dropped. 100 * magnitude - n is a few ulps of an integer below 2^27, so it is computed
// exactly without a fused multiply-add (a library call where the build targets processors
// without one): the magnitude cut into its high 26 bits and the rest, each times 100 exact, the
// first less n exact as the two lie within a factor of two, and the sum exact as it is
// representable. It tells on which side of the tie the exact value lies: one at or above it
// rounds up; one below it rounds up only if the rounding to 17 digits lifts it onto the tie,
// which takes a distance of at most half the last place, 0.5e-`places`. No multiple of the
// magnitude's ulp lies between that bound and the double standing for it. Only for magnitudes
// from 10^4 on, where n is at least 10^6.
bool CentTieRoundsUp(double magnitude, uint32_t n, int places) {
  const double high =
      std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) & ~uint64_t{0x7FFFFFF});
  const double low = magnitude - high;
  const double hundred_times_distance = (high * 100.0 - static_cast<double>(n)) + low * 100.0;
  if (hundred_times_distance >= 0) return true;
  return places == 12 ? hundred_times_distance >= -0.5e-10 : hundred_times_distance >= -0.5e-9;
}

// Amounts kept in cents are most of a listing's numbers, so they skip the general scaling: a
// magnitude below 10^6 that is the double nearest to n/100 is rendered from n. The rule rounds
// the exact value, which lies within half an ulp of n/100, so far below the six digits' last
// place that it rounds as n/100 itself does: exactly for n/100 below 10^4 (six digits or
// fewer), and to the nearest tenth or whole above, where a tie n/100 goes the way the exact
// value decides (CentTieRoundsUp). A carry into 10^6 is left to the general route.
// Writes the text of the magnitude (no sign, no terminator) and returns its end, or null; up to
// two bytes past the end may be written. Above 10^4, whether the digit dropped is above 5 and
// whether the tenth is zero take no branch: either is as likely as any digit, so a processor
// would mispredict a branch on it for a good share of a listing's amounts; only a tie (one in
// ten) branches to decide its side.
char* PutCents(double magnitude, char* p) {
  if (!(magnitude >= 0.01 && magnitude < 1e6)) return nullptr;
  const uint32_t n = static_cast<uint32_t>(magnitude * 100 + 0.5);
  if (static_cast<double>(n) / 100 != magnitude) return nullptr;
  uint32_t whole;
  uint32_t tenths;  // with a second digit when `hundredths`
  bool hundredths = false;
  if (n < 1000000) {
    whole = n / 100;
    tenths = n % 100;
    hundredths = tenths % 10 != 0;
    if (!hundredths) tenths /= 10;
  } else if (n < 10000000) {
    // 17 digits are 12 places after the point here, six digits one.
    const uint32_t rest = n % 10;
    const uint32_t up = (rest > 5) | (rest == 5 && CentTieRoundsUp(magnitude, n, 12));
    const uint32_t q = n / 10 + up;
    whole = q / 10;
    tenths = q % 10;
    if (whole >= 10000 && whole < 100000) {
      // The five digits of most amounts, with no loop and no search for their length.
      p[0] = static_cast<char>('0' + whole / 10000);
      const uint32_t rest_of_whole = whole % 10000;
      std::memcpy(p + 1, kDigitPairs + 2 * (rest_of_whole / 100), 2);
      std::memcpy(p + 3, kDigitPairs + 2 * (rest_of_whole % 100), 2);
      p += 5;
    } else {
      p = PutWhole(whole, p);
    }
    p[0] = '.';
    p[1] = static_cast<char>('0' + tenths);
    return tenths != 0 ? p + 2 : p;
  } else {
    // 17 digits are 11 places after the point here, six digits none.
    const uint32_t rest = n % 100;
    const bool up = rest > 50 || (rest == 50 && CentTieRoundsUp(magnitude, n, 11));
    whole = n / 100 + (up ? 1 : 0);
    if (whole >= 1000000) return nullptr;
    tenths = 0;
  }
  p = PutWhole(whole, p);
  if (hundredths) {
    *p++ = '.';
    std::memcpy(p, kDigitPairs + 2 * tenths, 2);
    p += 2;
  } else if (tenths != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + tenths);
  }
  return p;
}

size_t Copy(const char* text, char* out) {
  size_t length = std::strlen(text);
  std::memcpy(out, text, length + 1);
  return length;
}

}  // namespace

size_t FormatNumber(double value, char* out) {
  char* p = out;
  if (value < 0) *p++ = '-';
  char* end = PutCents(std::fabs(value), p);
  if (end == nullptr) return FormatNumberByScaling(value, out);
  *end = '\0';
  return static_cast<size_t>(end - out);
}

size_t FormatNumberByScaling(double value, char* out) {
  if (std::isnan(value)) return Copy("nan", out);
  if (std::isinf(value)) return Copy(value < 0 ? "-inf" : "inf", out);
  if (value == 0) return Copy("0", out);

  uint32_t six;
  int exponent;
  SixDigits(std::fabs(value), &six, &exponent);
  // Six digits and padding, so that every copy below is a fixed eight bytes, written as plain
  // moves rather than calls; the text that follows overwrites what a copy wrote past its length,
  // and no copy reaches past kNumberTextSize.
  char digits[16] = {};
  std::memcpy(digits, kDigitPairs + 2 * (six / 10000), 2);
  std::memcpy(digits + 2, kDigitPairs + 2 * (six / 100 % 100), 2);
  std::memcpy(digits + 4, kDigitPairs + 2 * (six % 100), 2);
  // six is at least 100000: at most five trailing zeros, and the first digit stays.
  int kept = 6;
  for (uint32_t rest = six; rest % 10 == 0; rest /= 10) --kept;

  char* p = out;
  if (value < 0) *p++ = '-';
  if (exponent >= -4 && exponent <= 5) {
    if (exponent >= 0) {
      const int whole = exponent + 1;
      std::memcpy(p, digits, 8);
      p += whole;
      if (kept > whole) {
        *p++ = '.';
        std::memcpy(p, digits + whole, 8);
        p += kept - whole;
      }
    } else {
      std::memcpy(p, "0.000", 5);
      p += 1 - exponent;  // "0." and the zeros after the point
      std::memcpy(p, digits, 8);
      p += kept;
    }
  } else {
    *p++ = digits[0];
    if (kept > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, 8);
      p += kept - 1;
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    *p++ = static_cast<char>('0' + magnitude / 100);
    *p++ = static_cast<char>('0' + magnitude / 10 % 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
  }
  *p = '\0';
  return static_cast<size_t>(p - out);
}
