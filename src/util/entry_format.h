// The constants of the entry buffer layout that the store writes and the report reads (a 32-bit
// entry identifier, then its summary table): the value type codes, the bit that marks a category
// entry, and the largest batch. Defined once here, under every layer, so that writer and reader
// cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

constexpr uint16_t kEntryTypeNumber = 0x0300;    // an 8-byte IEEE double
constexpr uint16_t kEntryTypeTimeDate = 0x0400;  // the 8 bytes of a time/date
constexpr uint16_t kEntryTypeText = 0x0500;      // the bytes, no terminator
constexpr uint16_t kEntryTypeTextList = 0x0501;  // the text list encoding

// Set in the identifier of a category entry; a document entry's is its document number.
constexpr uint32_t kCategoryEntryBit = 0x80000000u;

// The largest batch of entries (its length travels in a 16-bit field), and so the largest entry.
constexpr size_t kMaxBatchBytes = 65535;

}  // namespace util
