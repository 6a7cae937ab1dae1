// Shared types of the client boundary: the handles, identifiers, read position and status word
// that pass between the report program and the client operations. Plain data; no one owns more
// than the bytes they hold.
#pragma once

#include <cstdint>

#include "util/entry_format.h"

// 16-bit status word; 0 is success. The report program clears bits 14 and 15 of a failing status
// before returning it; bit 15 set tells the start-up wrapper to print no message for it.
using Status = uint16_t;

constexpr Status kStatusOk = 0;
constexpr Status kStatusSilent = 0x8000;  // no message for a status with this bit set
constexpr Status kStatusCodeMask = 0x3FFF;

using DatabaseHandle = uint32_t;
using ViewIndexHandle = uint16_t;
using BufferHandle = uint32_t;  // 0 means no buffer

// A view entry or a design element. Bit 31 marks a category entry in a view.
using DocumentId = uint32_t;
constexpr DocumentId kCategoryEntryFlag = util::kCategoryEntryBit;

// The read position in a view index, exchanged with ZOXReadEntries. The caller zeroes Depth and
// Count once before the first read and never touches the rest; the store keeps whatever it needs
// to continue in State, and must not trust State until it has written it itself.
struct EntryPosition {
  uint16_t Depth;
  uint16_t Reserved;
  uint32_t Count;
  uint8_t State[124];
};
static_assert(sizeof(EntryPosition) == 132);

// A time/date value as the store encodes it: 8 bytes, opaque to the report program.
struct TimeDate {
  uint8_t Bytes[8];
};
static_assert(sizeof(TimeDate) == 8);

// Summary value type codes of the entry buffer layout.
constexpr uint16_t kTypeNumber = util::kEntryTypeNumber;
constexpr uint16_t kTypeTimeDate = util::kEntryTypeTimeDate;
constexpr uint16_t kTypeText = util::kEntryTypeText;
constexpr uint16_t kTypeTextList = util::kEntryTypeTextList;

// ZOXReadEntries signal flag: set while entries remain after the batch returned.
constexpr uint16_t kSignalMore = 0x0020;
