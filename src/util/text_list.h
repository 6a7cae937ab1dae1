// The stored form of a text list inside a summary value: a 16-bit entry count, then one 16-bit
// length per entry, then the entries' bytes end to end. Little-endian, no alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/coding.h"

namespace util {

// Appends the encoded list. The caller keeps it to at most 65535 entries of at most 65535 bytes.
void AppendTextList(std::span<const std::string> entries, std::string* out);

// Both inline: a listing asks them for every text list it prints.

// True when `data` holds exactly one well-formed list.
inline bool TextListIsValid(std::string_view data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  if (data.size() < 2) return false;
  const size_t count = DecodeFixed16(p);
  const size_t header = 2 + 2 * count;
  if (data.size() < header) return false;
  size_t total = header;
  for (size_t i = 0; i < count; ++i) total += DecodeFixed16(p + 2 + 2 * i);
  return total == data.size();
}

// Entry `index` of a list already known to be valid; false when the index is out of range.
inline bool TextListAt(const uint8_t* data, uint16_t index, const char** text, uint16_t* length) {
  const uint16_t count = DecodeFixed16(data);
  if (index >= count) return false;
  size_t offset = 2 + 2 * static_cast<size_t>(count);
  for (uint16_t i = 0; i < index; ++i) offset += DecodeFixed16(data + 2 + 2 * i);
  *text = reinterpret_cast<const char*>(data + offset);
  *length = DecodeFixed16(data + 2 + 2 * static_cast<size_t>(index));
  return true;
}

}  // namespace util
