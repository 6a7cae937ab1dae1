#include "report/value_format.h"

#include <cstring>

#include "client/client.h"
#include "report/console.h"
#include "report/entry_layout.h"
#include "report/number_format.h"

namespace {

// A longer value is rendered as if it were this long: a text shows at most 97 bytes.
constexpr uint16_t kLongestShownValue = 99;
constexpr char kValueSeparator[] = "    ";
constexpr char kEmptyValue[] = "  *  ";

Status Reduced(Status status) { return status & kStatusCodeMask; }

// Renders one non-empty value into `text`. 0, or the failing status of a client renderer.
Status RenderValue(const uint8_t* value, uint16_t length, char* text) {
  const uint8_t* data = value + kTypeCodeSize;
  const uint16_t shown = length >= 100 ? kLongestShownValue : length;
  switch (ReadU16(value)) {
    case kTypeNumber: {
      double number;
      std::memcpy(&number, data, sizeof number);
      FormatNumber(number, text);
      return kStatusOk;
    }
    case kTypeTimeDate: {
      constexpr uint16_t kTimeDateLimit = 80;
      TimeDate when;
      std::memcpy(when.Bytes, data, sizeof when.Bytes);
      uint16_t rendered = 0;
      Status status = TimeDateToText(nullptr, nullptr, &when, text, kTimeDateLimit, &rendered);
      if (status != kStatusOk) return Reduced(status);
      text[rendered < kTimeDateLimit ? rendered : kTimeDateLimit] = '\0';
      return kStatusOk;
    }
    case kTypeText: {
      const size_t bytes = shown - kTypeCodeSize;
      std::memcpy(text, data, bytes);
      text[bytes] = '\0';
      return kStatusOk;
    }
    case kTypeTextList:
      return JoinTextList(data, text);
    default:
      text[0] = '\0';
      return kStatusOk;
  }
}

}  // namespace

Status PrintEntryValues(const uint8_t* table) {
  Status status = CheckSummaryTable(table);
  if (status != kStatusOk) return status;

  const uint16_t count = ItemCount(table);
  uint16_t printed = count;
  if (count > kMaxPrintedValues) {
    printed = kMaxPrintedValues;
    ConsoleWriteText("Summary contains ");
    ConsoleWriteInt(count);
    ConsoleWriteText(" items - only printing the first ");
    ConsoleWriteInt(kMaxPrintedValues);
    ConsoleWriteText(" items\n");
  }

  uint16_t lengths[kMaxPrintedValues];
  for (uint16_t i = 0; i < printed; ++i) lengths[i] = ValueLength(table, i);

  char text[kValueTextSize];
  const uint8_t* value = FirstValue(table);
  for (uint16_t i = 0; i < printed; ++i) {
    if (lengths[i] == 0) {
      ConsoleWrite(kEmptyValue, sizeof kEmptyValue - 1);
      continue;
    }
    status = RenderValue(value, lengths[i], text);
    if (status != kStatusOk) return status;
    ConsoleWriteText(text);  // "%s": a text stops at its first zero byte
    ConsoleWrite(kValueSeparator, sizeof kValueSeparator - 1);
    value += lengths[i];
  }
  ConsoleWrite("\n", 1);
  return kStatusOk;
}

Status JoinTextList(const uint8_t* list, char* text) {
  constexpr size_t kRoom = kValueTextSize - 1;
  size_t used = 0;
  const uint16_t count = ReadU16(list);
  for (uint16_t i = 0; i < count && used < kRoom; ++i) {
    char* entry = nullptr;
    uint16_t length = 0;
    Status status = TextListEntry(list, 0, i, &entry, &length);
    if (status != kStatusOk) {
      text[0] = '\0';
      return Reduced(status);
    }
    if (i > 0) text[used++] = ',';
    const size_t bytes = length < kRoom - used ? length : kRoom - used;
    std::memcpy(text + used, entry, bytes);
    used += bytes;
  }
  text[used] = '\0';
  return kStatusOk;
}
