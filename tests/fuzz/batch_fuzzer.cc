// Hands batches to the report's batch walk. The first input byte picks how:
//  - even: the next four bytes are the entry count (little-endian) and the rest is the buffer, so
//    that counts too large, too small and zero all meet every buffer. The walk must end with a
//    status on its own, reading nothing outside the buffer, whatever the bytes claim.
//  - odd: the rest drives a builder of well-formed batches (numbers, time/dates, texts, text
//    lists, empty items, unknown type codes, more values than a line shows). The walk must accept
//    every one of them and print one line per entry, marked when it is a category: refusing a
//    sound batch would end a good listing with an error.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/console.h"
#include "report/view_walk.h"
#include "store/timedate.h"

namespace {

constexpr size_t kCountBytes = 4;
constexpr size_t kMaxBatchBytes = 65535;
constexpr uint16_t kShownValues = 20;  // a line shows at most this many; more get a notice line

[[noreturn]] void Fail(const char* what, const std::string& output) {
  std::fprintf(stderr, "batch fuzzer: %s\noutput: %s\n", what, output.c_str());
  std::abort();
}

void PutU16(uint16_t v, std::string* out) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

// A text without line ends, so that the printed lines can be counted, and without colons, so
// that none reads as a category mark.
std::string LineText(FuzzedDataProvider& in, size_t longest) {
  std::string text = in.ConsumeRandomLengthString(longest);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == ':') c = ' ';
  }
  return text;
}

std::optional<store::TimeDateBytes> SomeTimeDate(FuzzedDataProvider& in) {
  store::TimeDateParts parts;
  const int kind = in.ConsumeIntegralInRange(1, 3);
  parts.has_date = kind != 2;
  parts.has_time = kind != 1;
  parts.year = in.ConsumeIntegralInRange(1, 9999);
  parts.month = in.ConsumeIntegralInRange(1, 12);
  parts.day = in.ConsumeIntegralInRange(1, 31);
  parts.hour = in.ConsumeIntegralInRange(0, 23);
  parts.minute = in.ConsumeIntegralInRange(0, 59);
  parts.second = in.ConsumeIntegralInRange(0, 59);
  parts.millisecond = in.ConsumeIntegralInRange(0, 999);
  if (kind == 3) parts.offset_minutes = in.ConsumeIntegralInRange(-23 * 60 - 59, 23 * 60 + 59);
  return store::EncodeTimeDate(parts);
}

// One value: empty (""), or its type code and data.
std::string SomeValue(FuzzedDataProvider& in) {
  std::string value;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return value;
    case 1: {
      PutU16(kTypeNumber, &value);
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();  // NaNs and infinities included
      value.append(reinterpret_cast<const char*>(&bits), sizeof bits);
      return value;
    }
    case 2: {
      std::optional<store::TimeDateBytes> when = SomeTimeDate(in);
      if (!when) return value;  // an impossible day such as 02-30: leave the item empty
      PutU16(kTypeTimeDate, &value);
      value.append(reinterpret_cast<const char*>(when->data()), when->size());
      return value;
    }
    case 3:
      PutU16(kTypeText, &value);
      value += LineText(in, 140);  // past the 100 bytes a value shows
      return value;
    case 4: {
      PutU16(kTypeTextList, &value);
      std::vector<std::string> entries(in.ConsumeIntegralInRange(0, 6));
      for (std::string& e : entries) e = LineText(in, 40);
      PutU16(static_cast<uint16_t>(entries.size()), &value);
      for (const std::string& e : entries) PutU16(static_cast<uint16_t>(e.size()), &value);
      for (const std::string& e : entries) value += e;
      return value;
    }
    default: {
      uint16_t code = in.ConsumeIntegral<uint16_t>();
      if (code == kTypeNumber || code == kTypeTimeDate || code == kTypeText ||
          code == kTypeTextList) {
        code = 0x0700;
      }
      PutU16(code, &value);
      value += in.ConsumeRandomLengthString(30);
      return value;
    }
  }
}

// The printed lines of a sound batch: the opening empty line, then per entry the notice of a long
// summary and the values line; a category's first line starts with its mark.
void CheckSoundBatch(FuzzedDataProvider& in, std::string* sink) {
  std::string batch;
  std::vector<bool> categories;
  std::vector<bool> long_summaries;
  const uint32_t count = in.ConsumeIntegralInRange(0, 40);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = in.ConsumeIntegral<uint32_t>();
    std::vector<std::string> values(in.ConsumeIntegralInRange(0, kShownValues + 5));
    for (std::string& v : values) v = SomeValue(in);
    std::string table;
    PutU16(0, &table);  // the table length, set below
    PutU16(static_cast<uint16_t>(values.size()), &table);
    for (const std::string& v : values) PutU16(static_cast<uint16_t>(v.size()), &table);
    for (const std::string& v : values) table += v;
    if (batch.size() + kCountBytes + table.size() > kMaxBatchBytes) break;
    table[0] = static_cast<char>(table.size() & 0xFF);
    table[1] = static_cast<char>(table.size() >> 8);
    for (int b = 0; b < 4; ++b) batch.push_back(static_cast<char>(id >> (8 * b)));
    batch += table;
    categories.push_back((id & kCategoryEntryFlag) != 0);
    long_summaries.push_back(values.size() > kShownValues);
  }

  sink->clear();
  const Status status = PrintBatch(reinterpret_cast<const uint8_t*>(batch.data()), batch.size(),
                                   static_cast<uint32_t>(categories.size()));
  if (status != kStatusOk) Fail("a sound batch was refused", *sink);

  std::vector<std::string_view> lines;
  std::string_view rest(*sink);
  for (size_t end; (end = rest.find("\r\n")) != std::string_view::npos;
       rest.remove_prefix(end + 2)) {
    lines.push_back(rest.substr(0, end));
  }
  if (!rest.empty()) Fail("the output does not end with a line end", *sink);
  if (lines.empty() || !lines[0].empty()) Fail("the batch does not open with an empty line", *sink);
  size_t next = 1;
  for (size_t i = 0; i < categories.size(); ++i) {
    const size_t first = next;
    next += long_summaries[i] ? 2 : 1;
    if (next > lines.size()) Fail("an entry printed no line", *sink);
    const bool marked = lines[first].starts_with("CATEGORY: ");
    if (marked != categories[i]) Fail("an entry's category mark is wrong", *sink);
  }
  if (next != lines.size()) Fail("more lines printed than entries", *sink);
}

void CheckRawBatch(const uint8_t* data, size_t size, std::string* sink) {
  if (size < kCountBytes) return;
  const uint32_t count = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                         static_cast<uint32_t>(data[2]) << 16 |
                         static_cast<uint32_t>(data[3]) << 24;
  sink->clear();
  // The fuzzer's own copy of the input ends exactly at `size`, so a read past the buffer is
  // caught at its first byte.
  const Status status = PrintBatch(data + kCountBytes, size - kCountBytes, count);
  if ((status & ~kStatusCodeMask) != 0) Fail("a failing status keeps bits 14 and 15", *sink);
  if (status == kStatusOk && sink->empty()) Fail("a batch was accepted and nothing printed", *sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string* sink = [] {
    auto* s = new std::string;
    ConsoleUseMemory(s);
    return s;
  }();
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    CheckRawBatch(data + 1, size - 1, sink);
  } else {
    FuzzedDataProvider in(data + 1, size - 1);
    CheckSoundBatch(in, sink);
  }
  return 0;
}
