/*
 * Builds, checks and evaluates view definitions: it splits a title into a name and aliases,
 * refuses definitions that break the naming and column rules, and decides which documents a view
 * selects and which names it answers to. Selection runs from Selects through Condition::Holds to
 * Compares, which picks the ordering by the kind of the stored value and reads the condition's
 * text to match. Name checks meet in FindNameFault, whose result CheckName turns into an Error for
 * Validate.
 */
#include "store/view_definition.h"

// Only ICU's UTF-8 macros, which are its headers alone: the engine links no ICU library.
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <optional>

#include "store/engine/collation.h"
#include "store/engine/sort_key.h"
#include "store/iso8601_parser.h"

namespace store {
namespace {

bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);  // negative for an ill-formed sequence, surrogates included
    if (c < 0) return false;
  }
  return true;
}

// `what` ("view name") is the start of the message, with the store's code for the fault.
Error CheckName(std::string_view name, const char* what) {
  std::string wrong;
  const NameFault fault = FindNameFault(name, &wrong);
  if (fault == NameFault::kNone) return Error();
  const uint16_t code = fault == NameFault::kEmpty     ? kNoName
                        : fault == NameFault::kTooLong ? kNameTooLong
                                                       : kBadViewDefinition;
  return Error(code, std::string("the ") + what + " " + wrong);
}

// The operand as a number: the whole text, finite.
std::optional<double> ReadNumber(std::string_view text) {
  double number = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, number);
  // from_chars stops at the first character it cannot use, so "12 kg" is refused by stop != end.
  // It also reads "inf" and "nan", which isfinite refuses, and reports a number too large for a
  // double in ec.
  if (text.empty() || ec != std::errc() || stop != end || !std::isfinite(number)) {
    return std::nullopt;
  }
  return number;
}

// The operand as a time/date's sort key, which orders instants.
std::optional<std::string> ReadTimeDateKey(std::string_view text) {
  std::optional<TimeDateParts> parts = ParseIso8601(text);
  if (!parts) return std::nullopt;
  std::string key;
  AppendTimeDateSortKey(*parts, &key);
  return key;
}

// -1, 0 or 1 as `a` sorts before, as one with or after `b`.
template <typename T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

int TextOrder(std::string_view a, std::string_view b, const Collator& collator) {
  if (collator.Equal(a, b)) return 0;
  std::string ka, kb;
  collator.AppendSortKey(a, &ka);
  collator.AppendSortKey(b, &kb);
  return ka < kb ? -1 : 1;
}

bool Meets(Comparison op, int order) {
  switch (op) {
    case Comparison::kEqual:
      return order == 0;
    case Comparison::kNotEqual:
      return order != 0;
    case Comparison::kLess:
      return order < 0;
    case Comparison::kLessEqual:
      return order <= 0;
    case Comparison::kGreater:
      return order > 0;
    case Comparison::kGreaterEqual:
      return order >= 0;
  }
  return false;
}

// Whether the value compares with the condition's text by `op` (never kNotEqual, which is the
// opposite of kEqual).
bool Compares(const Condition& c, Comparison op, const Value& value, const Collator& collator) {
  switch (value.kind) {
    case ValueKind::kText:
      return Meets(op, TextOrder(value.text, c.text, collator));
    case ValueKind::kTextList:
      // One entry that meets the comparison is enough, and an empty list meets none. Under
      // kNotEqual, which Holds turns round, the list must therefore hold no equal entry at all.
      for (const std::string& entry : value.list) {
        if (Meets(op, TextOrder(entry, c.text, collator))) return true;
      }
      return false;
    case ValueKind::kNumber: {
      // NaN is neither less nor greater than any number, so Order would return 0 and make it equal
      // to all of them; it is turned away first.
      if (c.text_only || std::isnan(value.number)) return false;
      const std::optional<double> number = ReadNumber(c.text);
      return number && Meets(op, Order(value.number, *number));
    }
    case ValueKind::kTimeDate: {
      if (c.text_only) return false;
      const std::optional<TimeDateParts> parts = DecodeTimeDate(value.timedate.data());
      const std::optional<std::string> wanted = ReadTimeDateKey(c.text);
      if (!parts || !wanted) return false;
      // Both sides go through the same sort key, so 12:00Z and 13:00+01:00 on one day compare as
      // equal although they are written differently.
      std::string key;
      AppendTimeDateSortKey(*parts, &key);
      return Meets(op, Order(key, *wanted));
    }
  }
  return false;
}

}  // namespace

std::string_view ComparisonSymbol(Comparison op) {
  switch (op) {
    case Comparison::kEqual:
      return "=";
    case Comparison::kNotEqual:
      return "!=";
    case Comparison::kLess:
      return "<";
    case Comparison::kLessEqual:
      return "<=";
    case Comparison::kGreater:
      return ">";
    case Comparison::kGreaterEqual:
      return ">=";
  }
  return "=";
}

Condition Condition::Typed(std::string item, Comparison op, std::string text) {
  Condition c;
  c.item = std::move(item);
  c.op = op;
  // Has to be worked out before `text` is moved from on the next line. "12" gives false and can
  // meet number values; "Paris" gives true, which lets Compares pass over number and time/date
  // values without parsing the text again for each document.
  c.text_only = !ReadNumber(text) && !ParseIso8601(text);
  c.text = std::move(text);
  return c;
}

bool Condition::Holds(const Value* value, const Collator& collator) const {
  // An absent item satisfies kNotEqual and no other comparison. The same goes for a value whose
  // kind cannot be compared with the text, such as a number against "Paris", because Compares
  // returns false for it.
  if (op == Comparison::kNotEqual) {
    return value == nullptr || !Compares(*this, Comparison::kEqual, *value, collator);
  }
  return value != nullptr && Compares(*this, op, *value, collator);
}

NameFault FindNameFault(std::string_view name, std::string* wrong) {
  // The order of the tests matters: IsUtf8 narrows the length to 32 bits, so the size has to be
  // bounded before it runs. Only the first fault met is reported.
  NameFault fault = NameFault::kNone;
  if (name.empty()) {
    fault = NameFault::kEmpty;
    *wrong = "is empty";
  } else if (name.size() > kMaxNameBytes) {
    fault = NameFault::kTooLong;
    *wrong = "is " + std::to_string(name.size()) + " bytes long, over the limit of " +
             std::to_string(kMaxNameBytes);
  } else if (!IsUtf8(name)) {
    fault = NameFault::kNotUtf8;
    *wrong = "is not UTF-8";
  } else if (HoldsControlCharacter(name)) {
    fault = NameFault::kControlCharacter;
    *wrong = "holds a control character";
  } else {
    wrong->clear();
  }
  return fault;
}

// Strips only the space character, not tabs or other blanks. The result points into the caller's
// text and is empty when that is all spaces.
std::string_view TrimName(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "Sales | S || Totals " gives the name "Sales" and the aliases "S" and "Totals". An empty first
// part stays the name rather than giving way to the next part, and Validate then refuses it with
// kNoName.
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
  // Categorized columns must come first: ViewEntryMaker::Make and CategoryCombinations stop
  // counting them at the first plain column, so a later one would get no category entries.
  bool plain_seen = false;
  for (const Column& column : columns) {
    if (column.item.empty()) {
      return Error(kBadViewDefinition, "a column of view " + name + " names no item");
    }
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

// Conditions on different items must all hold, while equality conditions on one item are
// alternatives. With city = Paris, city = Rome and year > 2000, a document with Rome and 2005 is
// selected and one with Rome and 1999 is not. An empty selection takes every document.
bool ViewDefinition::Selects(const Document& doc, const Collator& collator) const {
  for (size_t i = 0; i < selection.size(); ++i) {
    const std::string& item = selection[i].item;
    // Each item is judged once, at its first condition, against all the conditions on it.
    bool seen_before = false;
    for (size_t j = 0; j < i && !seen_before; ++j) seen_before = selection[j].item == item;
    if (seen_before) continue;
    const Value* value = doc.Find(item);
    bool any_equal = false, equal_met = false;
    for (size_t j = i; j < selection.size(); ++j) {
      const Condition& c = selection[j];
      if (c.item != item) continue;
      if (c.op == Comparison::kEqual) {
        any_equal = true;
        // Only noted here, since a later equality condition on the item may still supply the
        // match; the verdict falls after the loop. Any other comparison that fails rejects the
        // document at once.
        equal_met = equal_met || c.Holds(value, collator);
      } else if (!c.Holds(value, collator)) {
        return false;
      }
    }
    if (any_equal && !equal_met) return false;
  }
  return true;
}

bool ViewDefinition::ComparesValues() const {
  for (const Condition& c : selection) {
    if (!c.TextEquality()) return true;
  }
  return false;
}

// Tries the name and then the aliases until one matches. The candidate is taken whole, not split
// at bars as a title is. When folding fails, the error comes back with *answers still false.
Error ViewDefinition::Answers(std::string_view candidate, bool* answers) const {
  *answers = false;
  const std::string_view trimmed = TrimName(candidate);
  // Names in ASCII, nearly all of them, match as FoldName would match them without loading
  // the collation module and ICU, which cost a short listing more than its reading. Only names that
  // both are ASCII: a non-ASCII name may still fold to an ASCII one (the Kelvin sign to k, a
  // ligature to ff).
  const auto ascii = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  const auto same_ascii = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
      return lower(x) == lower(y);
    });
  };
  const bool wanted_ascii = ascii(trimmed);
  std::optional<std::string> wanted;
  std::string held_folded;
  for (size_t i = 0; i <= aliases.size() && !*answers; ++i) {
    const std::string& held = i == 0 ? name : aliases[i - 1];
    if (wanted_ascii && ascii(held)) {
      *answers = same_ascii(held, trimmed);
      continue;
    }
    // The candidate is folded once, at the first pair that is not all ASCII, and kept for the
    // names after it.
    if (!wanted) {
      wanted.emplace();
      if (Error e = FoldName(trimmed, &*wanted)) return e;
    }
    if (Error e = FoldName(held, &held_folded)) return e;
    *answers = held_folded == *wanted;
  }
  return Error();
}

}  // namespace store
