/*
 * Converts between the command line's way of writing views and the store's definitions, in both
 * directions. BuildView parses the title, the selections through ParseCondition and the columns
 * through ParseColumn, then hands the result to CheckView, which also serves definitions that were
 * not typed. The Describe functions go the other way and write forms that the parsers read back.
 * The parsing and checking functions return false on failure, and those with an `error` parameter
 * put a message for the user there; their output may by then be partly filled.
 */
#include "docdb/view_spec.h"

#include <simdjson.h>

#include "docdb/json_writer.h"

namespace docdb {
namespace {

// `spec` is the whole text the name came from and is only quoted in the message, so that "=Open"
// is reported as a selection that names no item. FindNameFault puts its description of other
// faults in `wrong`.
bool CheckItemName(std::string_view name, std::string_view spec, const char* what,
                   std::string* error) {
  std::string wrong;
  switch (store::FindNameFault(name, &wrong)) {
    case store::NameFault::kNone:
      return true;
    case store::NameFault::kEmpty:
      *error = std::string(what) + " " + QuoteForMessage(spec) + " names no item";
      return false;
    default:
      *error = std::string(what) + " " + QuoteForMessage(spec) + ": the item name " + wrong;
      return false;
  }
}

// `what` must be "name" or "alias", since the message for an empty name is chosen by comparing it.
// Emptiness is tested first, then what a typed title cannot hold, then the remaining faults; a
// name with both a "|" and outer spaces is reported for the "|".
bool CheckViewName(std::string_view name, const char* what, std::string* error) {
  std::string wrong;
  const store::NameFault fault = store::FindNameFault(name, &wrong);
  if (fault == store::NameFault::kEmpty) {
    *error = std::string_view(what) == "name" ? "the view needs a name"
                                              : "an alias of the view is empty";
    return false;
  }
  // What a title on the command line cannot give: names are typed trimmed, "|" between them.
  if (store::TrimName(name) != name || name.find('|') != std::string_view::npos) {
    *error = std::string("the view's ") + what + " " + QuoteForMessage(name) +
             (name.find('|') != std::string_view::npos ? " holds \"|\", which separates aliases"
                                                       : " has spaces around it");
    return false;
  }
  if (fault != store::NameFault::kNone) {
    *error = std::string("the view's ") + what + " " + QuoteForMessage(name) + " " + wrong;
    return false;
  }
  return true;
}

// Built from kColumnFlags, so the message gives "category and descending" and follows the table.
// The table does not drive the parser: a new flag also needs a case in ParseColumn and in
// DescribeColumn.
std::string KnownFlags() {
  std::string known;
  for (std::string_view flag : kColumnFlags) {
    known += known.empty() ? "" : " and ";
    known += flag;
  }
  return known;
}

}  // namespace

bool ParseColumn(std::string_view spec, store::Column* column, std::string* error) {
  *column = store::Column();
  // Copies the item name up to the first lone colon. "Time::Zone:category" gives the item
  // "Time:Zone" and stops at the colon before "category". Pairs are taken from the left, so
  // "A:::category" is the item "A:" with one flag.
  size_t at = 0;
  for (; at < spec.size(); ++at) {
    if (spec[at] != ':') {
      column->item.push_back(spec[at]);
    } else if (at + 1 < spec.size() && spec[at + 1] == ':') {
      column->item.push_back(':');
      ++at;
    } else {
      break;
    }
  }
  while (at < spec.size()) {  // at a ":" that starts a flag
    // For "Region:category:descending" the loop starts at 6 and finds the next colon at 15, which
    // gives "category"; then find returns npos, min makes it 26, the size, and the flag is
    // "descending". A trailing colon gives an empty flag, which is refused as unknown. Colons are
    // not doubled in this part.
    const size_t end = std::min(spec.find(':', at + 1), spec.size());
    const std::string_view flag = spec.substr(at + 1, end - at - 1);
    bool* set = flag == "category"     ? &column->categorized
                : flag == "descending" ? &column->descending
                                       : nullptr;
    if (set == nullptr) {
      *error = "column " + QuoteForMessage(spec) + ": unknown flag " + QuoteForMessage(flag) +
               "; the flags are " + KnownFlags() + " (a colon in an item name is written \"::\")";
      return false;
    }
    // The flag's own field in `column` records that it was seen, which is why the column is reset
    // at the start.
    if (*set) {
      *error = "column " + QuoteForMessage(spec) + " gives a flag twice";
      return false;
    }
    *set = true;
    at = end;
  }
  // Checked last, so a bad flag is reported before a bad item name.
  return CheckItemName(column->item, spec, "column", error);
}

namespace {

// A JSON string, whole, unescaped into *out.
bool ReadJsonString(std::string_view json, std::string* out) {
  // simdjson reads past the end of its input, so the text is copied into a buffer with the padding
  // it needs.
  simdjson::padded_string padded(json);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  std::string_view text;
  if (parser.iterate(padded).get(doc) || doc.get_string().get(text)) return false;
  // `text` points into the parser's memory, which goes away on return, so the characters are
  // copied out.
  out->assign(text);
  return true;
}

// The comparisons in the order they are looked for, two-character ones first.
constexpr std::pair<std::string_view, store::Comparison> kComparisons[] = {
    {"!=", store::Comparison::kNotEqual},     {"<=", store::Comparison::kLessEqual},
    {">=", store::Comparison::kGreaterEqual}, {"=", store::Comparison::kEqual},
    {"<", store::Comparison::kLess},          {">", store::Comparison::kGreater}};

}  // namespace

bool ParseCondition(std::string_view spec, store::Condition* condition, std::string* error) {
  // Only the first of these characters is considered. In "Units>=40" it is at 5, where ">="
  // matches before ">" is tried, leaving "40" as the value; with ">" first the value would be
  // "=40".
  const size_t at = spec.find_first_of("=<>!");
  size_t symbol = 0;
  store::Comparison op = store::Comparison::kEqual;
  if (at != std::string_view::npos) {
    for (const auto& [text, comparison] : kComparisons) {
      if (spec.substr(at).starts_with(text)) {
        symbol = text.size();
        op = comparison;
        break;
      }
    }
  }
  // Still zero when no such character was found, and also when it begins no comparison, as an "!"
  // without "=" after it.
  if (symbol == 0) {
    *error = "selection " + QuoteForMessage(spec) +
             " is not of the form ITEM=VALUE (or ITEM!=VALUE, <, <=, >, >=)";
    return false;
  }
  // Cut exactly at the comparison, so spaces typed around it stay with the item and the value.
  const std::string_view item = spec.substr(0, at);
  if (!CheckItemName(item, spec, "selection", error)) return false;
  const std::string_view value = spec.substr(at + symbol);
  // A value in quotes is a text and meets texts alone, whatever it reads as.
  std::string quoted;
  // The size test keeps a single quote mark from counting as both ends. Text in quotes that is not
  // a valid JSON string falls through and is taken as typed, quotes included.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
      ReadJsonString(value, &quoted)) {
    *condition = store::Condition{std::string(item), std::move(quoted), op, true};
    return true;
  }
  *condition = store::Condition::Typed(std::string(item), op, std::string(value));
  return true;
}

// Compares the whole symbol, so the order of the table does not matter here. `op` is left alone
// when nothing matches.
bool ParseComparison(std::string_view symbol, store::Comparison* op) {
  for (const auto& [text, comparison] : kComparisons) {
    if (symbol == text) {
      *op = comparison;
      return true;
    }
  }
  return false;
}

std::string DescribeCondition(const store::Condition& condition) {
  std::string text = condition.item;
  text += store::ComparisonSymbol(condition.op);
  // The quotes carry the meaning: Units="40" reads back as a text, Units=40 as a value that may be
  // a number.
  if (condition.text_only) {
    AppendJsonString(condition.text, &text);
  } else {
    text += condition.text;
  }
  return text;
}

bool BuildView(std::string_view title, const std::vector<std::string>& selects,
               const std::vector<std::string>& columns, store::ViewDefinition* view,
               std::string* error) {
  // Tested before anything is parsed, so that the message can name the option; CheckView has its
  // own wording for definitions from elsewhere.
  if (columns.empty()) {
    *error = "a view needs at least one --column";
    return false;
  }
  *view = store::ViewDefinition::WithTitle(title);
  for (const std::string& spec : selects) {
    store::Condition condition;
    if (!ParseCondition(spec, &condition, error)) return false;
    view->selection.push_back(std::move(condition));
  }
  for (const std::string& spec : columns) {
    store::Column column;
    if (!ParseColumn(spec, &column, error)) return false;
    view->columns.push_back(std::move(column));
  }
  // The items were checked while parsing, but the names, the aliases and the order of the columns
  // are checked only here.
  return CheckView(*view, error);
}

// Stops at the first fault. The checks made here come before the store's Validate, so that common
// mistakes get a message in the command line's terms.
bool CheckView(const store::ViewDefinition& view, std::string* error) {
  if (!CheckViewName(view.name, "name", error)) return false;
  for (const std::string& alias : view.aliases) {
    if (!CheckViewName(alias, "alias", error)) return false;
  }
  for (const store::Condition& condition : view.selection) {
    if (!CheckItemName(condition.item, condition.item, "selection", error)) {
      return false;
    }
  }
  if (view.columns.empty()) {
    *error = "a view needs at least one column";
    return false;
  }
  std::string first_plain;  // the item of the first column that is not categorized
  for (const store::Column& column : view.columns) {
    if (!CheckItemName(column.item, column.item, "column", error)) return false;
    // An empty `first_plain` can stand for "none so far" because empty item names were refused
    // just above. With the columns Amount and Region:category, Amount is remembered and Region is
    // then refused.
    if (column.categorized && !first_plain.empty()) {
      *error = "the categorized column " + QuoteForMessage(column.item) +
               " follows the plain column " + QuoteForMessage(first_plain) +
               ": categorized columns come first";
      return false;
    }
    if (!column.categorized && first_plain.empty()) first_plain = column.item;
  }
  if (store::Error invalid = view.Validate()) {
    *error = invalid.Message();
    return false;
  }
  return true;
}

// The flags come out in a fixed order however they were typed: "Region:descending:category" is
// written "Region:category:descending".
std::string DescribeColumn(const store::Column& column) {
  std::string text;
  for (char c : column.item) text.append(c == ':' ? "::" : std::string_view(&c, 1));
  if (column.categorized) text.append(":category");
  if (column.descending) text.append(":descending");
  return text;
}

// One line without its newline, which ViewsCommand adds. An empty selection is written as "all".
std::string DescribeView(const store::ViewDefinition& view) {
  std::string line = view.name;
  for (const std::string& alias : view.aliases) line += "|" + alias;
  line += "  select: ";
  if (view.selection.empty()) line += "all";
  for (size_t i = 0; i < view.selection.size(); ++i) {
    if (i != 0) line += ", ";
    line += DescribeCondition(view.selection[i]);
  }
  line += "  columns: ";
  for (size_t i = 0; i < view.columns.size(); ++i) {
    if (i != 0) line += ", ";
    line += DescribeColumn(view.columns[i]);
  }
  return line;
}

std::string DescribeReplaced(const store::ViewDefinition& old_view,
                             const store::ViewDefinition& new_view) {
  if (old_view == new_view) return "as it was";
  std::string text = "replacing: " + DescribeView(old_view);
  std::vector<std::string> gone;
  // Index 0 is the view's name and i is alias i - 1, hence the "<=": two aliases make three
  // rounds.
  for (size_t i = 0; i <= old_view.aliases.size(); ++i) {
    const std::string& name = i == 0 ? old_view.name : old_view.aliases[i - 1];
    // The write that redefined the view loaded the collation rules, so the match can be told; a
    // name it could not tell is left out rather than said to be gone.
    bool answers = true;
    if (!new_view.Answers(name, &answers) && !answers) gone.push_back(QuoteForMessage(name));
  }
  // Redefining "Sales|S" as "Sales" adds `; "S" no longer answers`; with two or more names the
  // verb is plural.
  for (size_t i = 0; i < gone.size(); ++i) {
    text += i == 0 ? "; " : ", ";
    text += gone[i];
  }
  if (!gone.empty()) text += gone.size() == 1 ? " no longer answers" : " no longer answer";
  return text;
}

}  // namespace docdb
