#include "report/value_format.h"

#include <cstring>

#include "client/client.h"
#include "report/console.h"
#include "report/entry_layout.h"
#include "report/number_format.h"
#include "report/visible_text.h"
#include "util/utf8.h"

namespace {

// A longer value is rendered as if it were this long: a text shows at most 97 bytes.
constexpr uint16_t kLongestShownValue = 99;
constexpr char kValueSeparator[] = "    ";
constexpr char kEmptyValue[] = "  *  ";

Status Reduced(Status status) { return status & kStatusCodeMask; }

// One entry's line is composed here and written with one call: the line's values at their
// longest, their separators and the newline.
constexpr size_t kLineCapacity = kMaxPrintedValues * (kValueTextSize - 1 + 4) + 1;

struct Line {
  char bytes[kLineCapacity];
  size_t used = 0;
  void Append(const char* data, size_t length) {
    std::memcpy(bytes + used, data, length);
    used += length;
  }
  void Write() { ConsoleWrite(bytes, used); }
};

// Renders one non-empty value into `text` and sets the length that "%s" would print of it. 0,
// or the failing status of a client renderer.
Status RenderValue(const uint8_t* value, uint16_t length, char* text, size_t* text_length) {
  const uint8_t* data = value + kTypeCodeSize;
  const uint16_t shown = length >= 100 ? kLongestShownValue : length;
  switch (ReadU16(value)) {
    case kTypeNumber: {
      double number;
      std::memcpy(&number, data, sizeof number);
      *text_length = FormatNumber(number, text);
      return kStatusOk;
    }
    case kTypeTimeDate: {
      constexpr uint16_t kTimeDateLimit = 80;
      TimeDate when;
      std::memcpy(when.Bytes, data, sizeof when.Bytes);
      uint16_t rendered = 0;
      Status status = TimeDateToText(nullptr, nullptr, &when, text, kTimeDateLimit, &rendered);
      if (status != kStatusOk) return Reduced(status);
      // A rendered time/date holds no zero byte, so "%s" prints all of it.
      *text_length = rendered < kTimeDateLimit ? rendered : kTimeDateLimit;
      text[*text_length] = '\0';
      return kStatusOk;
    }
    case kTypeText: {
      // A long text is cut back to its last whole character within the shown length.
      const size_t bytes =
          util::CutAtUtf8Boundary({reinterpret_cast<const char*>(data), length - kTypeCodeSize},
                                   shown - kTypeCodeSize)
              .size();
      std::memcpy(text, data, bytes);
      text[bytes] = '\0';
      // "%s" stops at a text's first zero byte.
      const void* zero = std::memchr(text, '\0', bytes);
      *text_length = zero != nullptr ? static_cast<const char*>(zero) - text : bytes;
      return kStatusOk;
    }
    case kTypeTextList: {
      Status status = JoinTextList(data, text);
      *text_length = std::strlen(text);
      return status;
    }
    default:
      text[0] = '\0';
      *text_length = 0;
      return kStatusOk;
  }
}

}  // namespace

Status PrintEntryValues(const uint8_t* table) {
  Status status = CheckSummaryTable(table);
  if (status != kStatusOk) return status;
  return PrintCheckedEntryValues(table);
}

Status PrintCheckedEntryValues(const uint8_t* table) {
  Status status = kStatusOk;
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
  const bool terminal = ConsoleOnTerminal();
  Line line;
  const uint8_t* value = FirstValue(table);
  for (uint16_t i = 0; i < printed; ++i) {
    if (lengths[i] == 0) {
      line.Append(kEmptyValue, sizeof kEmptyValue - 1);
      continue;
    }
    size_t text_length = 0;
    status = RenderValue(value, lengths[i], text, &text_length);
    if (status != kStatusOk) {
      line.Write();  // what was printed before the failing value stays printed
      return status;
    }
    if (terminal) text_length = ShowControlsVisibly(text, text_length);
    line.Append(text, text_length);
    line.Append(kValueSeparator, sizeof kValueSeparator - 1);
    value += lengths[i];
  }
  line.Append("\n", 1);
  line.Write();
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
    const size_t bytes = util::CutAtUtf8Boundary({entry, length}, kRoom - used).size();
    std::memcpy(text + used, entry, bytes);
    used += bytes;
    if (bytes < length) break;  // a cut entry ends the text, even when it left room
  }
  text[used] = '\0';
  return kStatusOk;
}
