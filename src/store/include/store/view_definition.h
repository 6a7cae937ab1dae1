// What a view is: its name and aliases, which documents it selects and its ordered columns.
#pragma once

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

// A view name or alias as given, without the spaces around it. Names are stored so trimmed and
// looked up so trimmed, so that " Sales " and "Sales" are one name everywhere.
std::string_view TrimName(std::string_view name);

struct Column {
  std::string item;
  bool categorized = false;
  bool descending = false;
  bool operator==(const Column&) const = default;
};

// A document is selected when, for every item named in the selection, its value is a text equal
// to one of the texts given for that item (or a text list holding one). An empty selection selects
// every document. Texts compare as the view's order does (Collator::Equal), so a selection takes
// every spelling that sorts as the text given.
struct Condition {
  std::string item;
  std::string text;
  bool operator==(const Condition&) const = default;
};

struct ViewDefinition {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<Condition> selection;
  std::vector<Column> columns;
  bool operator==(const ViewDefinition&) const = default;

  // "Name|alias|alias" split into name and aliases, each trimmed of spaces; empty aliases are
  // dropped.
  static ViewDefinition WithTitle(std::string_view title);
  // Refuses an empty name (kNoName), a name over 255 bytes (kNameTooLong), and with
  // kBadViewDefinition a name, alias or item name holding a control character, a view without
  // columns or with more than kMaxColumns, an empty item name and a categorized column after a
  // plain one.
  Error Validate() const;
  bool Selects(const Document& doc, const Collator& collator) const;
  // True when `name`, trimmed, equals the name or an alias, ignoring case (Unicode case folding).
  bool Answers(std::string_view name) const;
};

}  // namespace store
