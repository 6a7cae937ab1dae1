// View definitions as docdb's command line writes them: "ITEM[:category][:descending]" for a
// column, "ITEM=TEXT" for a selection condition, "Name|alias" for the title; and the one-line
// description that `docdb views` prints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/view_definition.h"

namespace docdb {

// The flags come off the end in either order, each at most once; the rest is the item name, so
// an item name may itself hold a colon.
bool ParseColumn(std::string_view spec, store::Column* column, std::string* error);
// Splits at the first "="; the text may be empty, the item may not.
bool ParseCondition(std::string_view spec, store::Condition* condition, std::string* error);
// The whole definition, checked; *error says what is wrong with it.
bool BuildView(std::string_view title, const std::vector<std::string>& selects,
               const std::vector<std::string>& columns, store::ViewDefinition* view,
               std::string* error);

// "Region:category:descending", the form ParseColumn reads back.
std::string DescribeColumn(const store::Column& column);
// "By Region|region  select: all  columns: Region:category, Amount, Customer".
std::string DescribeView(const store::ViewDefinition& view);

}  // namespace docdb
