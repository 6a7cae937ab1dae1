// Renders a summary number as the report shows it: "%g" with six significant digits, reached by
// rounding the exact value half up to 17 digits and those 17 digits half up to six; plain form
// for decimal exponents -4 to 5, else the exponent form with three exponent digits (1e+006);
// trailing zeros dropped; 0 for either zero; "inf", "-inf" and "nan" for the values that are not
// finite. No locale and no printf, so the report's numbers are the same everywhere and fast.
#pragma once

#include <cstddef>

// Room for the longest result, "-1.23457e+308", and its terminator.
constexpr size_t kNumberTextSize = 16;

// Writes the terminated text into `out` (kNumberTextSize bytes) and returns its length.
size_t FormatNumber(double value, char* out);
// The same without FormatNumber's shortcut for amounts in cents: the route every other double
// takes. The tests hold the two against each other over every cent.
size_t FormatNumberByScaling(double value, char* out);
