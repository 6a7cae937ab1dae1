// The document model: a numbered set of named items, each a number, a time/date, a text or a
// text list. Plain values owned by whoever holds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/timedate.h"

namespace store {

constexpr size_t kMaxItemNameBytes = 255;
// Document numbers are 31-bit: bit 31 marks category entries in a view.
constexpr uint32_t kMaxDocumentId = 0x7FFFFFFF;

// True when `name` holds a control character: C0 (U+0000 to U+001F), DEL or C1 (U+0080 to
// U+009F). Such a name cannot be shown on one line or typed back, so views and item names refuse
// it.
bool HoldsControlCharacter(std::string_view name);

enum class ValueKind : uint8_t { kNumber = 1, kTimeDate = 2, kText = 3, kTextList = 4 };

struct Value {
  ValueKind kind = ValueKind::kText;
  double number = 0;
  TimeDateBytes timedate{};
  std::string text;
  std::vector<std::string> list;

  static Value Number(double n);
  static Value Time(const TimeDateBytes& t);
  static Value Text(std::string t);
  static Value TextList(std::vector<std::string> l);
  bool operator==(const Value&) const = default;
};

struct Item {
  std::string name;
  Value value;
  bool operator==(const Item&) const = default;
};

struct Document {
  uint32_t id = 0;  // 0: not yet numbered
  std::vector<Item> items;
  // The item of that name (names match exactly), or null.
  const Value* Find(std::string_view name) const;
  bool operator==(const Document&) const = default;
};

}  // namespace store
