/*
 * Bounds checks in two stages: CheckEntry proves the declared table lies inside the batch, which
 * CheckSummaryTable relies on when it walks the lengths and values.
 */
#include "report/entry_layout.h"

#include "client/client.h"
#include "client/status.h"

Status CheckSummaryTable(const uint8_t* table) {
  const size_t table_length = TableLength(table);
  const uint16_t count = ItemCount(table);
  // With three items the values start at 4 + 2 * 3 = 10.
  const size_t values_start = kTableHeaderSize + 2 * static_cast<size_t>(count);
  if (table_length < values_start) return kStatusDamagedEntry;

  size_t values_end = values_start;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t length = ValueLength(table, i);
    if (length == 0) continue;
    if (length < kTypeCodeSize) return kStatusDamagedEntry;
    const uint8_t* value = table + values_end;
    values_end += length;
    if (values_end > table_length) return kStatusDamagedEntry;
    // Items past the twentieth still count towards the bound, but their contents are not printed
    // and go unchecked.
    if (i >= kMaxPrintedValues) continue;
    if (CheckPrintedValue(value, length) != kStatusOk) return kStatusDamagedEntry;
  }
  return kStatusOk;
}

Status CheckEntry(const uint8_t* entry, size_t available, size_t* entry_size) {
  // Makes the length field readable and keeps the subtraction below from wrapping.
  if (available < kEntryIdSize + kTableHeaderSize) return kStatusDamagedEntry;
  const uint8_t* table = entry + kEntryIdSize;
  if (TableLength(table) > available - kEntryIdSize) return kStatusDamagedEntry;
  *entry_size = kEntryIdSize + TableLength(table);
  return kStatusOk;
}
