#include "store/engine/sort_key.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "store/timedate.h"
#include "util/coding.h"

namespace store {
namespace {

// Kind tags: the first byte of every key.
constexpr char kTagAbsent = 0x01;
constexpr char kTagNumber = 0x02;
constexpr char kTagTimeDate = 0x03;
constexpr char kTagText = 0x04;

// Inside a text key each entry is kEntry, its collation key (no zero bytes) and a zero; kEnd
// closes the list. kEnd below kEntry puts a list before the longer lists it begins.
constexpr char kListEnd = 0x01;
constexpr char kListEntry = 0x02;

// Bytes that are not a time/date go after the valid ones, whose keys start 0x01 or 0x02.
constexpr char kInvalidTimeDate = 0x03;

void AppendEntry(std::string_view text, const Collator& collator, std::string* key) {
  key->push_back(kListEntry);
  collator.AppendSortKey(text, key);
  key->push_back('\0');
}

using timedate_layout::kMillisPerDay;

int64_t MillisOfDay(const TimeDateParts& p) {
  return ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
}

}  // namespace

void AppendAbsentKey(std::string* key) { key->push_back(kTagAbsent); }

void AppendNumberKey(double number, std::string* key) {
  key->push_back(kTagNumber);
  if (number == 0) number = 0;  // -0 to +0
  uint64_t bits = std::isnan(number) ? 0x7FF8000000000000ULL : std::bit_cast<uint64_t>(number);
  // Negative numbers order backwards as raw bits, so complement them all; positive ones only need
  // to rise above the negatives.
  bits = (bits & 0x8000000000000000ULL) ? ~bits : bits | 0x8000000000000000ULL;
  util::PutBigEndian64(key, bits);
}

void AppendTimeDateKey(const TimeDateBytes& bytes, std::string* key) {
  key->push_back(kTagTimeDate);
  if (const auto parts = DecodeTimeDate(bytes.data())) {
    AppendTimeDateSortKey(*parts, key);
  } else {
    key->push_back(kInvalidTimeDate);
    key->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

void AppendTimeDateSortKey(const TimeDateParts& parts, std::string* key) {
  const int64_t offset_millis = parts.offset_minutes * 60000LL;
  if (!parts.has_date) {
    int64_t utc = MillisOfDay(parts);
    if (parts.zoned) utc = ((utc - offset_millis) % kMillisPerDay + kMillisPerDay) % kMillisPerDay;
    key->push_back('\x01');
    util::PutBigEndian32(key, static_cast<uint32_t>(utc));
    key->push_back(parts.zoned ? '\x01' : '\x00');
    return;
  }
  // UTC can fall up to a day before 0001-01-01; the bias keeps the count unsigned.
  int64_t utc = DaysSinceEpoch(parts.year, parts.month, parts.day) * kMillisPerDay + kMillisPerDay;
  if (parts.has_time) utc += MillisOfDay(parts) - offset_millis;
  key->push_back('\x02');
  util::PutBigEndian64(key, static_cast<uint64_t>(utc));
  key->push_back(parts.has_time ? '\x01' : '\x00');
}

void AppendTextKey(std::string_view text, const Collator& collator, std::string* key) {
  key->push_back(kTagText);
  AppendEntry(text, collator, key);
  key->push_back(kListEnd);
}

void AppendTextListKey(std::span<const std::string> list, const Collator& collator,
                       std::string* key) {
  key->push_back(kTagText);
  for (const std::string& entry : list) AppendEntry(entry, collator, key);
  key->push_back(kListEnd);
}

void AppendValueKey(const Value* value, bool descending, const Collator& collator,
                    std::string* key) {
  const size_t start = key->size();
  if (value == nullptr) {
    AppendAbsentKey(key);
  } else {
    switch (value->kind) {
      case ValueKind::kNumber:
        AppendNumberKey(value->number, key);
        break;
      case ValueKind::kTimeDate:
        AppendTimeDateKey(value->timedate, key);
        break;
      case ValueKind::kText:
        AppendTextKey(value->text, collator, key);
        break;
      case ValueKind::kTextList:
        AppendTextListKey(value->list, collator, key);
        break;
    }
  }
  // The complement of a prefix-free set of keys is prefix-free and sorts in reverse.
  if (descending) {
    for (size_t i = start; i < key->size(); ++i) (*key)[i] = static_cast<char>(~(*key)[i]);
  }
}

}  // namespace store
