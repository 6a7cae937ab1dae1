/*
 * Packs three values and a checksum into the first 18 bytes of a position's State, and later tests
 * whether a position carries exactly the values the caller expects.
 */
#include "client/read_position.h"

#include <cstring>
#include <string_view>

#include "util/crc32.h"
#include "util/coding.h"

namespace client {
namespace {

constexpr uint8_t kTokenMarker[4] = {'V', 'L', 'r', '1'};
constexpr size_t kTokenBytes = 18;  // marker, index handle, nonce, walk, checksum

uint32_t TokenChecksum(const uint8_t* token) {
  return util::Crc32(std::string_view(reinterpret_cast<const char*>(token), kTokenBytes - 4));
}

}  // namespace

void WriteReadToken(ViewIndexHandle handle, uint32_t nonce, uint32_t walk,
                    EntryPosition* position) {
  uint8_t* t = position->State;
  std::memcpy(t, kTokenMarker, 4);
  util::EncodeFixed16(t + 4, handle);
  util::EncodeFixed32(t + 6, nonce);
  util::EncodeFixed32(t + 10, walk);
  // Stored last, because the checksum covers the 14 bytes written above: marker 4, handle 2, nonce
  // 4, walk 4.
  util::EncodeFixed32(t + 14, TokenChecksum(t));
}

bool ReadTokenMatches(ViewIndexHandle handle, uint32_t nonce, uint32_t walk,
                      const EntryPosition& position) {
  const uint8_t* t = position.State;
  // The marker is compared first, so an all-zero State fails here before its checksum is computed.
  return std::memcmp(t, kTokenMarker, 4) == 0 && util::DecodeFixed32(t + 14) == TokenChecksum(t) &&
         util::DecodeFixed16(t + 4) == handle && util::DecodeFixed32(t + 6) == nonce &&
         util::DecodeFixed32(t + 10) == walk;
}

}  // namespace client
