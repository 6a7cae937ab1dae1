// The stored form of a text list inside a summary value: a 16-bit entry count, then one 16-bit
// length per entry, then the entries' bytes end to end. Little-endian, no alignment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace store {

// Appends the encoded list. The caller keeps it to at most 65535 entries of at most 65535 bytes.
void AppendTextList(std::span<const std::string> entries, std::string* out);
// True when `data` holds exactly one well-formed list.
bool TextListIsValid(std::string_view data);
// Entry `index` of a list already known to be valid; false when the index is out of range.
bool TextListAt(const uint8_t* data, uint16_t index, const char** text, uint16_t* length);

}  // namespace store
