// What a view is: its name and aliases, which documents it selects and its ordered columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/document.h"
#include "store/error.h"

namespace store {

class Collator;  // the engine's (engine/collation.h)

// Names of views and aliases have the same limit as item names.
constexpr size_t kMaxNameBytes = kMaxItemNameBytes;
// Keeps every summary table's header and fixed-size values within kMaxSummaryBytes.
constexpr size_t kMaxColumns = 1000;

// What can be wrong with the name of an item, a view or an alias.
enum class NameFault { kNone, kEmpty, kTooLong, kNotUtf8, kControlCharacter };
// The one judge of names, for the store's checks of a view and for every program that takes names
// from its users: the first thing wrong with `name`, checked in the order of the enumeration, and
// in `*wrong` a phrase saying so that follows the name in a message ("is empty", "is 300 bytes
// long, over the limit of 255", "is not UTF-8", "holds a control character"; empty when the name
// is fine). Callers word the rest for where the name came from.
NameFault FindNameFault(std::string_view name, std::string* wrong);

// A view name or alias as given, without the spaces around it. Names are stored so trimmed and
// looked up so trimmed, so that " Sales " and "Sales" are one name everywhere.
std::string_view TrimName(std::string_view name);

struct Column {
  std::string item;
  bool categorized = false;
  bool descending = false;
  bool operator==(const Column&) const = default;
};

// How a selection condition compares a document's item with its value.
enum class Comparison : uint8_t { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

// One condition of a selection: the item compared with `text` by `op`. A number meets it when
// `text` reads as a number (whole, finite) and compares so numerically; a time/date when `text`
// reads as an ISO 8601 time/date and compares so as an instant; a text when it compares so by the
// view's collation (Collator::Equal for equality, so that a text equals exactly the texts that
// share its category: its canonically equivalent spellings); a text list when one of its entries
// does. `text_only` keeps numbers and time/dates out, as every selection did before comparisons
// came: a value given in quotes, and any that reads as neither a number nor a time/date. kNotEqual
// is the opposite of kEqual, and so holds for a document without the item.
//
// A document is selected when, for every item named in the selection, one of the kEqual
// conditions on it holds (when there are any) and every other condition on it holds. An empty
// selection selects every document.
struct Condition {
  std::string item;
  std::string text;
  Comparison op = Comparison::kEqual;
  bool text_only = true;
  bool operator==(const Condition&) const = default;

  // A condition on `item` comparing with `text` as typed: text-only unless `text` reads as a
  // number or a time/date, so that one that can only meet texts keeps the form that earlier
  // versions read.
  static Condition Typed(std::string item, Comparison op, std::string text);
  // A condition as earlier versions kept every one: text equality alone.
  bool TextEquality() const { return op == Comparison::kEqual && text_only; }
  // Whether the value meets the condition; null stands for an absent item.
  bool Holds(const Value* value, const Collator& collator) const;
};

// The operator as typed: "=", "!=", "<", "<=", ">", ">=".
std::string_view ComparisonSymbol(Comparison op);

struct ViewDefinition {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<Condition> selection;
  std::vector<Column> columns;
  bool operator==(const ViewDefinition&) const = default;

  // "Name|alias|alias" split into name and aliases, each trimmed of spaces; empty aliases are
  // dropped.
  static ViewDefinition WithTitle(std::string_view title);
  // Refuses a name, alias or item name that FindNameFault finds wrong (empty: kNoName; too long:
  // kNameTooLong; otherwise kBadViewDefinition), and with kBadViewDefinition a view without
  // columns or with more than kMaxColumns and a categorized column after a plain one.
  Error Validate() const;
  bool Selects(const Document& doc, const Collator& collator) const;
  // True when any condition is more than text equality, which earlier versions cannot read.
  bool ComparesValues() const;
  // Sets *answers when `name`, trimmed, equals the name or an alias, ignoring case (Unicode case
  // folding) and spelling: canonically equivalent names are one name. Names in ASCII are matched
  // here; any other needs the collation module, and kCannotOpen says when it cannot be loaded.
  Error Answers(std::string_view name, bool* answers) const;
};

}  // namespace store
