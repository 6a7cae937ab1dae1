// CRC-32 (zlib's polynomial), the checksum sealing stored documents, view records and the
// client's read-position tokens. Index rows, checked on every row a listing reads, use the faster
// CRC-32C of the engine (store/engine/crc32c.h) instead.
#pragma once

#include <cstdint>
#include <string_view>

namespace util {

// The CRC-32 of `data`, of any length.
uint32_t Crc32(std::string_view data);

}  // namespace util
