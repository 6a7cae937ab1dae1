#include "store/document.h"

#include <utility>

namespace store {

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

const Value* Document::Find(std::string_view name) const {
  for (const Item& item : items) {
    if (item.name == name) return &item.value;
  }
  return nullptr;
}

}  // namespace store
