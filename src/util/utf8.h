// Cutting UTF-8 texts to a byte limit without splitting a character. Shared by the store's cuts
// of long summary values and the report's cut of a shown value, so header-only and under every
// layer (util/ holds only such helpers). Pure functions; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace util {
namespace utf8_internal {

inline bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence that `lead` starts, or 0 when it starts none.
inline size_t SequenceLength(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace utf8_internal

// The longest prefix of `text` of at most `max_bytes` that does not end inside a UTF-8 sequence:
// a well-formed multibyte character that the limit would split is dropped whole. Bytes that are
// not UTF-8 are cut exactly at the limit, so a text that was never UTF-8 loses nothing more.
inline std::string_view CutAtUtf8Boundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (!utf8_internal::IsContinuation(byte(max_bytes))) return text.substr(0, max_bytes);
  // The byte after the limit continues a sequence; find where that sequence starts, at most three
  // bytes back, and drop it if it is one whole character that the limit splits.
  size_t start = max_bytes;
  while (start > 0 && max_bytes - start < 3 && utf8_internal::IsContinuation(byte(start - 1)))
    --start;
  if (start == 0) return text.substr(0, max_bytes);
  const size_t lead = start - 1;
  const size_t length = utf8_internal::SequenceLength(byte(lead));
  if (length <= max_bytes - lead || lead + length > text.size()) return text.substr(0, max_bytes);
  for (size_t i = max_bytes + 1; i < lead + length; ++i) {
    if (!utf8_internal::IsContinuation(byte(i))) return text.substr(0, max_bytes);
  }
  return text.substr(0, lead);
}

}  // namespace util
