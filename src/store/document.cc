/*
 * Makes tagged values, `kind` naming the field that was filled, and searches names and items front
 * to back, stopping at the first match.
 */
#include "store/document.h"

#include <utility>

namespace store {

bool HoldsControlCharacter(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    // Unsigned, since where char is signed bytes from 0x80 up would be negative and pass as below
    // 0x20.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      // U+0085 (0xC2 0x85) ends here; U+00A0 (0xC2 0xA0) does not.
      return true;
    }
  }
  return false;
}

Value Value::Number(double n) {
  Value v;
  v.kind = ValueKind::kNumber;
  v.number = n;
  return v;
}

Value Value::Time(const TimeDateBytes& t) {
  Value v;
  v.kind = ValueKind::kTimeDate;
  v.timedate = t;
  return v;
}

Value Value::Text(std::string t) {
  Value v;
  v.kind = ValueKind::kText;
  v.text = std::move(t);
  return v;
}

Value Value::TextList(std::vector<std::string> l) {
  Value v;
  v.kind = ValueKind::kTextList;
  v.list = std::move(l);
  return v;
}

// Matches case exactly; of items with equal names the first wins. The result points into `items`,
// so it lasts only as long as that item.
const Value* Document::Find(std::string_view name) const {
  for (const Item& item : items) {
    if (item.name == name) return &item.value;
  }
  return nullptr;
}

}  // namespace store
