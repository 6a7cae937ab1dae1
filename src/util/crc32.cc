#include "util/crc32.h"

#include <zlib.h>

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace util {
namespace {

// zlib's CRC of `data` after `crc` (a CRC zlib gave, 0 to start).
uint32_t ZlibCrc32(uint32_t crc, std::string_view data) {
  uLong c = crc;
  // zlib takes a 32-bit length; feed it in pieces so any size works.
  while (!data.empty()) {
    const size_t piece = data.size() < (1u << 30) ? data.size() : (1u << 30);
    c = crc32(c, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(piece));
    data.remove_prefix(piece);
  }
  return static_cast<uint32_t>(c);
}

// Below one 128-bit lane zlib's loop is all there is; from one lane on, one carry-less fold per
// 16 bytes and the final reduction cost less than zlib's loop, also on the short documents of a
// store whose texts are kept once in a table.
constexpr size_t kFoldingMinimum = 16;

#if defined(__x86_64__)

__attribute__((target("sse2"))) inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// `a` carried forward over the distance that `k` gives, into `b`.
__attribute__((target("pclmul"))) inline __m128i Fold(__m128i a, __m128i k, __m128i b) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// The register form of the CRC (no inversions) over `size` bytes, a multiple of 16 and at least
// 16: from 64 bytes on, four 128-bit lanes folded forward 512 bits at a time, then into one lane;
// that lane folded on 128 bits at a time, and reduced to 32 bits (Barrett). The constants are
// powers of x modulo the reflected polynomial 0x1DB710641: x^(512+32) and x^(512-32) fold four
// lanes, x^(128+32) and x^(128-32) one, x^64 the last 64 bits, and the Barrett pair is the
// polynomial and floor(x^64 / P).
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldRegister(uint32_t crc, const uint8_t* p,
                                                               size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly_mu = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  if (size >= 64) {
    __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; size -= 64, p += 64) {
      x1 = Fold(x1, k1k2, Load(p));
      x2 = Fold(x2, k1k2, Load(p + 16));
      x3 = Fold(x3, k1k2, Load(p + 32));
      x4 = Fold(x4, k1k2, Load(p + 48));
    }
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
  } else {
    p += 16;
    size -= 16;
  }
  for (; size >= 16; size -= 16, p += 16) x1 = Fold(x1, k3k4, Load(p));
  // 128 bits to 64, with 32 zero bits appended: the low half times x^64 into the high half.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(k3k4, x1, 0x01), _mm_srli_si128(x1, 8));
  // 96 bits to 64.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00),
                     _mm_srli_si128(x1, 4));
  // Barrett reduction to 32 bits.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly_mu, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly_mu, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool Folds() {
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return folds;
}

uint32_t Folded(std::string_view data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t whole = data.size() & ~size_t{15};
  // zlib's CRC is the register form started at all ones and inverted at the end.
  uint32_t crc = FoldRegister(0xFFFFFFFFu, p, whole);
  // The last few bytes one at a time by zlib's table, which costs less than a call into zlib.
  const z_crc_t* table = get_crc_table();
  for (size_t i = whole; i < data.size(); ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

#else

bool Folds() { return false; }
uint32_t Folded(std::string_view) { return 0; }

#endif

}  // namespace

uint32_t Crc32(std::string_view data) {
  if (data.size() >= kFoldingMinimum && Folds()) return Folded(data);
  return ZlibCrc32(0, data);
}

uint32_t Crc32Portable(std::string_view data) { return ZlibCrc32(0, data); }

bool Crc32FoldingAvailable() { return Folds(); }

uint32_t Crc32Folded(std::string_view data) {
  if (!Folds()) return 0;
  return data.size() >= kFoldingMinimum ? Folded(data) : ZlibCrc32(0, data);
}

}  // namespace util
