// How fast the documents' checksum (util/crc32.h) runs, by carry-less multiplication where the
// processor has it and by zlib's loop, on inputs of a stored document's size and on long ones.
#include <benchmark/benchmark.h>

#include <string>

#include "util/crc32.h"

namespace {

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  return bytes;
}

void Run(benchmark::State& state, uint32_t (*crc)(std::string_view)) {
  const std::string bytes = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32(benchmark::State& state) { Run(state, util::Crc32); }
void BM_Crc32Portable(benchmark::State& state) { Run(state, util::Crc32Portable); }

// A bench document is stored in about 140 bytes.
BENCHMARK(BM_Crc32)->Arg(140)->Arg(64 << 10);
BENCHMARK(BM_Crc32Portable)->Arg(140)->Arg(64 << 10);

}  // namespace
