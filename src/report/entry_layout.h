// The entry buffer that ZOXReadEntries hands back: entries end to end, each a 32-bit identifier
// and a summary table (16-bit table length counting itself, 16-bit item count N, N 16-bit value
// lengths, then the values; each non-empty value a 16-bit type code and its data). All fields
// little-endian, unaligned. This file reads the fields and checks a table before anyone prints
// from it, so a damaged buffer ends the run as a damaged entry instead of being read past.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/client.h"
#include "client/status.h"
#include "client/types.h"
#include "util/coding.h"

constexpr size_t kEntryIdSize = 4;
constexpr size_t kTableHeaderSize = 4;  // table length and item count
constexpr size_t kTypeCodeSize = 2;
constexpr size_t kFixedValueSize = 10;  // type code and 8 bytes: numbers and time/dates
constexpr uint16_t kMaxPrintedValues = 20;

inline uint16_t ReadU16(const uint8_t* p) { return util::DecodeFixed16(p); }
inline uint32_t ReadU32(const uint8_t* p) { return util::DecodeFixed32(p); }

inline uint16_t TableLength(const uint8_t* table) { return ReadU16(table); }
inline uint16_t ItemCount(const uint8_t* table) { return ReadU16(table + 2); }
inline uint16_t ValueLength(const uint8_t* table, uint16_t item) {
  return ReadU16(table + kTableHeaderSize + 2 * static_cast<size_t>(item));
}
// The first value: right after all N lengths, however many of them are printed.
inline const uint8_t* FirstValue(const uint8_t* table) {
  return table + kTableHeaderSize + 2 * static_cast<size_t>(ItemCount(table));
}

// Checks a summary table whose header and declared length lie in readable memory: the lengths
// fit inside the table, every non-empty value holds at least its type code, and each value that
// is printed is whole for its type (numbers and time/dates 8 bytes of data, text lists well
// formed). kDamagedEntry when not.
Status CheckSummaryTable(const uint8_t* table);

// Checks one non-empty value that is printed, `length` bytes with its type code: a number or a
// time/date is whole, a text list well formed. kDamagedEntry when not.
inline Status CheckPrintedValue(const uint8_t* value, uint16_t length) {
  switch (ReadU16(value)) {
    case kTypeNumber:
    case kTypeTimeDate:
      return length == kFixedValueSize ? kStatusOk : kStatusDamagedEntry;
    case kTypeTextList:
      return ValidateTextList(value + kTypeCodeSize, length - kTypeCodeSize) == kStatusOk
                 ? kStatusOk
                 : kStatusDamagedEntry;
    default:
      return kStatusOk;
  }
}

// Checks that the entry at `entry`, with `available` bytes left in the batch buffer, has its
// identifier and whole summary table inside those bytes (not the table's inside, which
// CheckSummaryTable checks, or the printing on its way). Sets *entry_size to the bytes it takes.
// kDamagedEntry when not.
Status CheckEntry(const uint8_t* entry, size_t available, size_t* entry_size);
