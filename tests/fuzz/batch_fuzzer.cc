// Hands arbitrary bytes to the report's batch walk as one locked batch. The first four bytes are
// the entry count (little-endian), the rest the buffer, so that counts too large, too small and
// zero all meet every buffer. The walk must end with a status on its own, reading nothing outside
// the buffer, whatever the bytes claim.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/console.h"
#include "report/view_walk.h"

namespace {

constexpr size_t kCountBytes = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string* sink = [] {
    auto* s = new std::string;
    ConsoleUseMemory(s);
    return s;
  }();
  if (size < kCountBytes) return 0;
  const uint32_t count = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                         static_cast<uint32_t>(data[2]) << 16 |
                         static_cast<uint32_t>(data[3]) << 24;
  sink->clear();
  // The fuzzer's own copy of the input ends exactly at `size`, so a read past the buffer is
  // caught at its first byte.
  const Status status = PrintBatch(data + kCountBytes, size - kCountBytes, count);
  if ((status & ~kStatusCodeMask) != 0) {
    std::fprintf(stderr, "batch fuzzer: status 0x%04x keeps bits 14 and 15\n", status);
    std::abort();
  }
  if (status == kStatusOk && sink->empty()) {
    std::fprintf(stderr, "batch fuzzer: a batch was accepted and nothing was printed\n");
    std::abort();
  }
  return 0;
}
