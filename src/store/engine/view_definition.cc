#include "store/view_definition.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "store/engine/collation.h"

namespace store {
namespace {

icu::UnicodeString Folded(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.foldCase(U_FOLD_CASE_DEFAULT);
  return text;
}

Error CheckName(std::string_view name, const char* what) {
  if (name.empty()) return Error(kNoName, what);
  if (name.size() > kMaxNameBytes) {
    return Error(kNameTooLong, std::string(what) + " of " + std::to_string(name.size()) + " bytes");
  }
  if (HoldsControlCharacter(name)) {
    return Error(kBadViewDefinition, std::string("the ") + what + " holds a control character");
  }
  return Error();
}

// A text, or an entry of a text list, equal to `text`.
bool Holds(const Value& value, std::string_view text, const Collator& collator) {
  if (value.kind == ValueKind::kText) return collator.Equal(value.text, text);
  if (value.kind == ValueKind::kTextList) {
    for (const std::string& entry : value.list) {
      if (collator.Equal(entry, text)) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view TrimName(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

ViewDefinition ViewDefinition::WithTitle(std::string_view title) {
  ViewDefinition view;
  bool first = true;
  while (true) {
    const size_t bar = title.find('|');
    const std::string_view part = TrimName(title.substr(0, bar));
    if (first) {
      view.name = std::string(part);
      first = false;
    } else if (!part.empty()) {
      view.aliases.emplace_back(part);
    }
    if (bar == std::string_view::npos) break;
    title.remove_prefix(bar + 1);
  }
  return view;
}

Error ViewDefinition::Validate() const {
  if (Error e = CheckName(name, "view name")) return e;
  for (const std::string& alias : aliases) {
    if (Error e = CheckName(alias, "view alias")) return e;
  }
  if (columns.empty()) return Error(kBadViewDefinition, "view " + name + " has no columns");
  if (columns.size() > kMaxColumns) {
    return Error(kBadViewDefinition,
                 "view " + name + " has more than " + std::to_string(kMaxColumns) + " columns");
  }
  bool plain_seen = false;
  for (const Column& column : columns) {
    if (column.item.empty())
      return Error(kBadViewDefinition, "a column of view " + name + " names no item");
    if (Error e = CheckName(column.item, "item name")) return e;
    if (column.categorized && plain_seen) {
      return Error(kBadViewDefinition,
                   "categorized column " + column.item + " follows a plain column in view " + name);
    }
    plain_seen = plain_seen || !column.categorized;
  }
  for (const Condition& condition : selection) {
    if (condition.item.empty()) {
      return Error(kBadViewDefinition, "a selection condition of view " + name + " names no item");
    }
    if (Error e = CheckName(condition.item, "item name")) return e;
  }
  return Error();
}

bool ViewDefinition::Selects(const Document& doc, const Collator& collator) const {
  for (size_t i = 0; i < selection.size(); ++i) {
    const std::string& item = selection[i].item;
    // Each item is judged once, at its first condition, against all the texts given for it.
    bool seen_before = false;
    for (size_t j = 0; j < i && !seen_before; ++j) seen_before = selection[j].item == item;
    if (seen_before) continue;
    const Value* value = doc.Find(item);
    bool matched = false;
    for (size_t j = i; j < selection.size() && !matched; ++j) {
      matched = selection[j].item == item && value != nullptr &&
                Holds(*value, selection[j].text, collator);
    }
    if (!matched) return false;
  }
  return true;
}

bool ViewDefinition::Answers(std::string_view candidate) const {
  const icu::UnicodeString wanted = Folded(TrimName(candidate));
  if (Folded(name) == wanted) return true;
  for (const std::string& alias : aliases) {
    if (Folded(alias) == wanted) return true;
  }
  return false;
}

}  // namespace store
