// How fast the report renders numbers: values as a listing holds them (amounts with a few
// decimals, counts, ratios) and values of any magnitude.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "report/number_format.h"

namespace {

// The fixed seed gives each run the same 4096 values. The index modulo 3 picks the kind: a draw of
// 4821357 becomes the amount 48213.57 at index 0, a count of 4821357 at index 1, and index 2 takes
// a ratio below 1.
std::vector<double> Amounts() {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> cents(0, 10000000);
  std::uniform_real_distribution<double> ratio(0.0, 1.0);
  std::vector<double> values;
  for (int i = 0; i < 4096; ++i) {
    values.push_back(i % 3 == 0   ? cents(random) / 100.0
                     : i % 3 == 1 ? static_cast<double>(cents(random))
                                  : ratio(random));
  }
  return values;
}

// Drawing the exponent separately spreads the values evenly over the magnitudes; the largest stays
// below 1e301, so none overflows to infinity.
std::vector<double> AnyMagnitude() {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-300, 300);
  std::vector<double> values;
  for (int i = 0; i < 4096; ++i)
    values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  return values;
}

void Run(benchmark::State& state, const std::vector<double>& values) {
  char text[kNumberTextSize];
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index from 4095 back to 0 without a division, so it needs vectors of at
    // least 4096 values.
    benchmark::DoNotOptimize(FormatNumber(values[i++ & 4095], text));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FormatAmounts(benchmark::State& state) { Run(state, Amounts()); }
void BM_FormatAnyMagnitude(benchmark::State& state) { Run(state, AnyMagnitude()); }

BENCHMARK(BM_FormatAmounts);
BENCHMARK(BM_FormatAnyMagnitude);

}  // namespace
