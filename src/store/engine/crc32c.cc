/*
 * Computes CRC-32C with the SSE4.2 instruction when the processor has it, and otherwise eight
 * bytes at a time from tables built at compile time. Software and Hardware work on the raw
 * register; the public functions invert it on the way in and out, so both paths give equal
 * checksums and either can continue the other's.
 */
#include "store/engine/crc32c.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace store {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;  // reflected

// Slicing-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes.
struct Tables {
  std::array<std::array<uint32_t, 256>, 8> t{};
  // t[0] takes each byte through eight bitwise steps: 128 shifts down to 1 in seven, and the
  // eighth leaves kPolynomial itself. Each later table pushes one more zero byte through the table
  // before it, which must be complete first.
  constexpr Tables() {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t c = b;
      for (int i = 0; i < 8; ++i) c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
      t[0][b] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
      for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
  }
};
constexpr Tables kTables;

uint32_t Software(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = kTables.t;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) word = __builtin_bswap64(word);
    // The register meets only the first four bytes. The first byte has seven after it, hence t[7];
    // the last has none, hence t[0].
    word ^= crc;
    crc = t[7][word & 0xFF] ^ t[6][(word >> 8) & 0xFF] ^ t[5][(word >> 16) & 0xFF] ^
          t[4][(word >> 24) & 0xFF] ^ t[3][(word >> 32) & 0xFF] ^ t[2][(word >> 40) & 0xFF] ^
          t[1][(word >> 48) & 0xFF] ^ t[0][word >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Hardware(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
    p += 8;
    n -= 8;
  }
  // Rows are short, so their tails of under eight bytes take at most three steps, not seven.
  uint32_t c32 = static_cast<uint32_t>(c);
  // n is below eight here and its bits are the pieces left: 5 takes the four-byte step, then the
  // one-byte step.
  if (n & 4) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    c32 = __builtin_ia32_crc32si(c32, word);
    p += 4;
  }
  if (n & 2) {
    uint16_t half;
    std::memcpy(&half, p, 2);
    c32 = __builtin_ia32_crc32hi(c32, half);
    p += 2;
  }
  if (n & 1) c32 = __builtin_ia32_crc32qi(c32, *p);
  return c32;
}

// Three inputs in step while each has eight bytes left, then each tail on its own.
__attribute__((target("sse4.2"))) void HardwareOfThree(const uint8_t* const p[3], const size_t n[3],
                                                       uint32_t crc[3]) {
  // Whole words that all three have: sizes 30, 17 and 41 give 16, leaving tails of 14, 1 and 25
  // for Hardware, which takes the register uninverted.
  const size_t common = std::min({n[0], n[1], n[2]}) & ~size_t{7};
  uint64_t c0 = 0xFFFFFFFFu, c1 = 0xFFFFFFFFu, c2 = 0xFFFFFFFFu;
  for (size_t i = 0; i < common; i += 8) {
    uint64_t w0, w1, w2;
    std::memcpy(&w0, p[0] + i, 8);
    std::memcpy(&w1, p[1] + i, 8);
    std::memcpy(&w2, p[2] + i, 8);
    c0 = __builtin_ia32_crc32di(c0, w0);
    c1 = __builtin_ia32_crc32di(c1, w1);
    c2 = __builtin_ia32_crc32di(c2, w2);
  }
  crc[0] = ~Hardware(static_cast<uint32_t>(c0), p[0] + common, n[0] - common);
  crc[1] = ~Hardware(static_cast<uint32_t>(c1), p[1] + common, n[1] - common);
  crc[2] = ~Hardware(static_cast<uint32_t>(c2), p[2] + common, n[2] - common);
}
const bool kHaveHardware = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

void Crc32cOfThree(const void* const data[3], const size_t size[3], uint32_t crc[3]) {
#if defined(__x86_64__)
  if (kHaveHardware) {
    const uint8_t* const p[3] = {static_cast<const uint8_t*>(data[0]),
                                 static_cast<const uint8_t*>(data[1]),
                                 static_cast<const uint8_t*>(data[2])};
    HardwareOfThree(p, size, crc);
    return;
  }
#endif
  for (int i = 0; i < 3; ++i) crc[i] = Crc32c(0, data[i], size[i]);
}

uint32_t Crc32c(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Undoes the inversion that ended the previous call, so checksums chain across pieces; a start
  // of 0 becomes all ones, as in HardwareOfThree.
  crc = ~crc;
#if defined(__x86_64__)
  crc = kHaveHardware ? Hardware(crc, p, size) : Software(crc, p, size);
#else
  crc = Software(crc, p, size);
#endif
  return ~crc;
}

uint32_t Crc32cPortable(uint32_t crc, const void* data, size_t size) {
  return ~Software(~crc, static_cast<const uint8_t*>(data), size);
}

}  // namespace store
