// The report's numbers: the rounding rule (half up to 17 digits from the exact value, then half up
// to six), the two forms, three exponent digits, and the values that are not finite. A slow
// reference built on the C library's exact decimal expansion checks the fast formatter over many
// random doubles.
#include "report/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

std::string Format(double value) {
  char text[kNumberTextSize];
  const size_t length = FormatNumber(value, text);
  EXPECT_EQ(length, std::strlen(text));
  return std::string(text, length);
}

TEST(NumberFormatTest, RendersTheReportForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1e6, "1e+006"},
      {1.234567e8, "1.23457e+008"},
      {0.0001, "0.0001"},
      {0.00001, "1e-005"},
      {3.5, "3.5"},
      {12, "12"},
      {100000, "100000"},
      {999999, "999999"},
      {999999.4, "999999"},
      {0.5, "0.5"},
      {-1.5e-7, "-1.5e-007"},
      {123456789, "1.23457e+008"},
      {0.30000000000000004, "0.3"},
      {1.0000005, "1"},
      {1.23456789e-5, "1.23457e-005"},
      {9.9999949e-05, "9.99999e-005"},
      // Ties go away from zero, also those that are ties only after the rounding to 17 digits.
      {123456.5, "123457"},
      {-123456.5, "-123457"},
      {1234565, "1.23457e+006"},
      {0.1234565, "0.123457"},
      {12345.65, "12345.7"},
      // Amounts in cents at a tie of their last shown place: the exact value lies below it and
      // stays there, lies below it and the rounding to 17 digits lifts it onto it, or lies above.
      {10000.05, "10000"},
      {10000.15, "10000.2"},
      {54321.45, "54321.4"},
      {65432.05, "65432.1"},
      {10000.95, "10001"},
      {-10000.15, "-10000.2"},
      {100000.25, "100000"},
      {100000.5, "100001"},
      {123456.45, "123456"},
      {999998.5, "999999"},
      // Rounding up carries into the next power of ten and can change the form.
      {999999.5, "1e+006"},
      {9.999995, "10"},
      {9.999995e-05, "0.0001"},
      {1e15 + 0.5, "1e+015"},
      // The exact value ends in a 5 at its 18th digit.
      {125000000000000.125, "1.25e+014"},
      // The ends of the range, subnormals included.
      {1e308, "1e+308"},
      {std::numeric_limits<double>::max(), "1.79769e+308"},
      {-std::numeric_limits<double>::max(), "-1.79769e+308"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::min(), "2.22507e-308"},
      {1e-308, "1e-308"},
      {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
      {0.0, "0"},
      {-0.0, "0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.value), c.text) << c.value;
}

// Adds one in the last place of a digit string; true when it carried out of the first digit.
bool Increment(std::string* digits) {
  for (size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] != '9') {
      ++(*digits)[i];
      return false;
    }
    (*digits)[i] = '0';
  }
  digits->insert(digits->begin(), '1');
  digits->pop_back();
  return true;
}

// Keeps `keep` digits of `digits`, rounding half up by the first digit dropped.
void RoundHalfUp(std::string* digits, int* exponent, size_t keep) {
  const bool up = (*digits)[keep] >= '5';
  digits->resize(keep);
  if (up && Increment(digits)) ++*exponent;
}

// The significant digits of |value| and its decimal exponent, from the C library's exact
// expansion: 41 digits decide the 17-digit rounding unless the dropped part looks like a tie,
// when the whole expansion (at most 767 significant digits) is taken.
void ExactDigits(double value, std::string* digits, int* exponent) {
  char text[1024];
  std::snprintf(text, sizeof text, "%.40e", std::fabs(value));
  std::string d = std::string(1, text[0]) + std::string(text + 2, 40);
  const std::string rest = d.substr(18);
  if ((d[17] == '4' && rest.find_first_not_of('9') == std::string::npos) ||
      (d[17] == '5' && rest.find_first_not_of('0') == std::string::npos)) {
    std::snprintf(text, sizeof text, "%.800e", std::fabs(value));
    d = std::string(1, text[0]) + std::string(text + 2, 800);
  }
  *digits = d;
  *exponent = std::atoi(std::strchr(text, 'e') + 1);
}

std::string ReferenceFormat(double value) {
  std::string digits;
  int exponent;
  ExactDigits(value, &digits, &exponent);
  RoundHalfUp(&digits, &exponent, 17);
  RoundHalfUp(&digits, &exponent, 6);
  std::string text;
  if (exponent >= -4 && exponent <= 5) {
    text = exponent >= 0 ? digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1)
                         : "0." + std::string(-exponent - 1, '0') + digits;
    if (text.find('.') != std::string::npos) {
      text.erase(text.find_last_not_of('0') + 1);
      if (text.back() == '.') text.pop_back();
    }
  } else {
    text = digits.substr(0, 1) + "." + digits.substr(1);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
    text += tail;
  }
  return (value < 0 ? "-" : "") + text;
}

TEST(NumberFormatTest, ReferenceAgreesWithTheTable) {
  EXPECT_EQ(ReferenceFormat(0.1234565), "0.123457");
  EXPECT_EQ(ReferenceFormat(999999.5), "1e+006");
  EXPECT_EQ(ReferenceFormat(-1.5e-7), "-1.5e-007");
  EXPECT_EQ(ReferenceFormat(4.9e-324), "4.94066e-324");
}

TEST(NumberFormatTest, MatchesTheExactReferenceOnRandomDoubles) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> decimals(0, 9);
  std::uniform_int_distribution<int64_t> integers(0, 99999999);
  int mismatches = 0;
  for (int i = 0; i < 300000 && mismatches < 10; ++i) {
    double value;
    switch (i % 3) {
      case 0:  // any bit pattern: every exponent, subnormals
        value = std::bit_cast<double>(random());
        break;
      case 1:  // few decimal digits, where ties and near-ties gather
        value = static_cast<double>(integers(random)) / std::pow(10.0, decimals(random));
        break;
      default:  // ordinary magnitudes
        value = (unit(random) - 0.5) * std::pow(10.0, decimals(random) * 2 - 8);
        break;
    }
    if (!std::isfinite(value) || value == 0) continue;
    const std::string expected = ReferenceFormat(value);
    const std::string actual = Format(value);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << value << ": " << actual << " != " << expected;
    }
  }
}

// Values within a hair of a halfway point between two six-digit results, where the double scaled
// into [1e5, 1e6) cannot tell the way and the formatter decides from the scaling's exact error
// (for powers of ten up to 10^22 either way) or from the exact digits: decimals of seven digits
// ending in 5 at every exponent, the doubles on either side of each, and their negatives.
TEST(NumberFormatTest, NearHalfwayPointsMatchTheExactReference) {
  std::mt19937_64 random(5);
  std::uniform_int_distribution<int64_t> six_digits(100000, 999999);
  int mismatches = 0;
  for (int exponent = -30; exponent <= 30 && mismatches < 10; ++exponent) {
    for (int i = 0; i < 300 && mismatches < 10; ++i) {
      const double tie = static_cast<double>(six_digits(random) * 10 + 5) *
                         std::pow(10.0, static_cast<double>(exponent - 6));
      const double values[] = {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300),
                               std::nextafter(std::nextafter(tie, 0.0), 0.0), -tie};
      for (double value : values) {
        const std::string expected = ReferenceFormat(value);
        const std::string actual = Format(value);
        if (actual != expected) {
          ++mismatches;
          ADD_FAILURE() << std::hexfloat << value << ": " << actual << " != " << expected;
        }
      }
    }
  }
}

// Amounts as a listing holds them take a route of their own. Against the exact reference: cents
// up to 100000.00 in steps that meet every last digit and ties of either kind, the doubles next
// to them (which are no cents), cents up to a million, where the result is whole or carries into
// the exponent form, and the edges of the route.
TEST(NumberFormatTest, AmountsWithTwoDecimalsMatchTheExactReference) {
  int mismatches = 0;
  auto check = [&](double value) {
    const std::string expected = ReferenceFormat(value);
    const std::string actual = Format(value);
    if (actual != expected) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << value << ": " << actual << " != " << expected;
    }
  };
  for (int64_t cents = 1; cents <= 10000000 && mismatches < 10; cents += 97) {
    const double value = static_cast<double>(cents) / 100;
    check(cents % 2 == 0 ? value : -value);
    check(std::nextafter(value, 0.0));
    check(std::nextafter(value, 1e300));
  }
  for (int64_t cents = 10000000; cents <= 100000100 && mismatches < 10; cents += 997) {
    const double value = static_cast<double>(cents) / 100;
    check(value);
    check(std::nextafter(value, 1e300));
  }
  for (double value : {999999.49, 999999.5, 999999.51, 99999.95, 99999.94, 9999.995, 0.01, 0.005,
                       0.015, 0.0099999999999999985, 12345.65, 123456.5}) {
    check(value);
    check(-value);
  }
}

// And against the route all other doubles take, which the tests above hold to the reference:
// every cent from 0.01 to 100000.00, negated, and the doubles on either side of each; the cents
// up to a million on a stride that meets each last pair of digits.
TEST(NumberFormatTest, EveryCentMatchesTheGeneralRoute) {
  int mismatches = 0;
  auto check = [&](double value) {
    char general[kNumberTextSize];
    FormatNumberByScaling(value, general);
    const std::string actual = Format(value);
    if (actual != general) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << value << ": " << actual << " != " << general;
    }
  };
  for (int64_t cents = 1; cents <= 10000000 && mismatches < 10; ++cents) {
    const double value = static_cast<double>(cents) / 100;
    check(value);
    check(-value);
    check(std::nextafter(value, 0.0));
    check(std::nextafter(value, 1e300));
  }
  for (int64_t cents = 10000000; cents <= 100000100 && mismatches < 10; cents += 101) {
    const double value = static_cast<double>(cents) / 100;
    check(value);
    check(std::nextafter(value, 0.0));
    check(std::nextafter(value, 1e300));
  }
}

}  // namespace
