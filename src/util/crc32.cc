#include "util/crc32.h"

#include <zlib.h>

namespace util {

uint32_t Crc32(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a 32-bit length; feed it in pieces so any size works.
  while (!data.empty()) {
    const size_t piece = data.size() < (1u << 30) ? data.size() : (1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(piece));
    data.remove_prefix(piece);
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace util
