// View definitions as docdb's command line writes them: "ITEM[:category][:descending]" for a
// column, "ITEM=VALUE" (or another comparison) for a selection condition, "Name|alias" for the
// title; the checks every definition passes, whether typed or imported; and the one-line
// description that `docdb views` prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/view_definition.h"

namespace docdb {

// The column flags in the order DescribeColumn writes them.
constexpr std::string_view kColumnFlags[] = {"category", "descending"};

// Everything after the first lone ":" is flags, each "category" or "descending", in either order
// and at most once. "::" stands for a colon in the item name ("Time::Zone" is the item
// "Time:Zone"), so that a mistyped flag is refused instead of being taken as part of a name.
bool ParseColumn(std::string_view spec, store::Column* column, std::string* error);
// "ITEM=VALUE", or with "!=", "<", "<=", ">", ">=": split at the first of "=<>!" that begins
// one of them; the value may be empty, the item may not. A value in double quotes, as a JSON
// string, is a text that meets texts alone; any other meets numbers and time/dates too when it
// reads as one (store::Condition::Typed).
bool ParseCondition(std::string_view spec, store::Condition* condition, std::string* error);
// "=", "!=", "<", "<=", ">" or ">=" alone; false for anything else.
bool ParseComparison(std::string_view symbol, store::Comparison* op);
// The form ParseCondition reads back: Status="Open", Units>=40, Date<2026-07-01.
std::string DescribeCondition(const store::Condition& condition);
// The whole definition, checked as CheckView does; *error says what is wrong with it.
bool BuildView(std::string_view title, const std::vector<std::string>& selects,
               const std::vector<std::string>& columns, store::ViewDefinition* view,
               std::string* error);
// Names, aliases and item names as store::FindNameFault wants them, view names and aliases also
// trimmed and without "|"; at least one column; categorized columns first.
bool CheckView(const store::ViewDefinition& view, std::string* error);

// "Region:category:descending", the form ParseColumn reads back (colons in the item doubled).
std::string DescribeColumn(const store::Column& column);
// `By Region|region  select: Status="Open", Status="Held"  columns: Region:category, Amount`:
// the texts of a selection quoted as JSON strings, since they may hold anything.
std::string DescribeView(const store::ViewDefinition& view);
// What redefining `old_view` as `new_view` changed, to follow "redefined view "Sales"": "as it
// was", or "replacing: " and the old description, with the names that no longer answer to it.
std::string DescribeReplaced(const store::ViewDefinition& old_view,
                             const store::ViewDefinition& new_view);

}  // namespace docdb
