// Summary tables in the entry buffer layout, little-endian with no padding:
//   uint16 table length (the whole table, this field included), uint16 value count N,
//   N x uint16 value lengths, then the values end to end.
// An absent value has length 0 and no bytes; any other is a uint16 type code and its data:
// 0x0300 number (8-byte IEEE double), 0x0400 time/date (its 8 bytes), 0x0500 text (the bytes,
// no terminator), 0x0501 text list (the text_list encoding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "store/document.h"
#include "util/entry_format.h"

namespace store {

constexpr uint16_t kSummaryNumber = util::kEntryTypeNumber;
constexpr uint16_t kSummaryTimeDate = util::kEntryTypeTimeDate;
constexpr uint16_t kSummaryText = util::kEntryTypeText;
constexpr uint16_t kSummaryTextList = util::kEntryTypeTextList;

// The table of `values` in order, null standing for an absent value. When the whole would exceed
// `max_bytes`, the longest texts and lists are cut to a common limit, as little as makes it fit:
// texts at a UTF-8 boundary, lists by dropping (and cutting) their last entries. Numbers and
// times are never cut, so the values' fixed part (4 + 12 per value at most) must fit `max_bytes`,
// which must itself be below 65536.
std::string BuildSummaryTable(std::span<const Value* const> values, size_t max_bytes);
// The same into *table, replacing what it held and keeping its buffer.
void BuildSummaryTable(std::span<const Value* const> values, size_t max_bytes, std::string* table);

}  // namespace store
