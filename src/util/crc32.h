// CRC-32 (zlib's polynomial and values), the checksum sealing stored documents, view records and
// the client's read-position tokens. Every document an import writes or indexes goes through it,
// so on x86-64 processors with carry-less multiplication (PCLMULQDQ, checked at run time) it
// folds 64 bytes at a step (16 on inputs under 64 bytes); elsewhere, and for inputs under 16
// bytes, zlib computes it. Index rows,
// checked on every row a listing reads, use the engine's CRC-32C instead
// (store/engine/crc32c.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace util {

// The CRC-32 of `data`, of any length.
uint32_t Crc32(std::string_view data);

// The two ways Crc32 takes, for tests that hold each to the other: zlib's, on any processor, and
// the folding one, only where Crc32FoldingAvailable() (0 elsewhere).
uint32_t Crc32Portable(std::string_view data);
bool Crc32FoldingAvailable();
uint32_t Crc32Folded(std::string_view data);

}  // namespace util
