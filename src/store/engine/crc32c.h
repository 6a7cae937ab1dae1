// CRC-32C (Castagnoli), the checksum of index rows: checked on every row a listing reads, so it
// uses the processor's CRC32 instruction where there is one and a table-driven loop elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace store {

// Extends `crc` (0 to start) over `size` bytes.
uint32_t Crc32c(uint32_t crc, const void* data, size_t size);
// The same by the table-driven loop alone, whatever the processor.
uint32_t Crc32cPortable(uint32_t crc, const void* data, size_t size);
// Crc32c(0, data[i], size[i]) of three inputs at once, into crc[i]. The instruction's latency,
// not its throughput, bounds one input's loop, so three independent ones cost about as much as
// one; a listing checks its rows three at a time this way.
void Crc32cOfThree(const void* const data[3], const size_t size[3], uint32_t crc[3]);

}  // namespace store
