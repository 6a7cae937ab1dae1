#include "docdb/view_spec.h"

#include "docdb/json_writer.h"

namespace docdb {
namespace {

constexpr std::string_view kCategory = ":category";
constexpr std::string_view kDescending = ":descending";

bool TakeSuffix(std::string_view* spec, std::string_view suffix) {
  if (spec->size() < suffix.size() || spec->substr(spec->size() - suffix.size()) != suffix) {
    return false;
  }
  spec->remove_suffix(suffix.size());
  return true;
}

bool CheckItemName(std::string_view name, std::string_view spec, const char* what,
                   std::string* error) {
  if (name.empty()) {
    *error = std::string(what) + " " + QuoteForMessage(spec) + " names no item";
    return false;
  }
  if (name.size() > store::kMaxItemNameBytes) {
    *error = std::string(what) + " " + QuoteForMessage(spec) + ": the item name is over " +
             std::to_string(store::kMaxItemNameBytes) + " bytes";
    return false;
  }
  return true;
}

bool CheckViewName(std::string_view name, const char* what, std::string* error) {
  if (name.empty()) {
    *error = std::string("the view needs a ") + what;
    return false;
  }
  if (name.size() > store::kMaxNameBytes) {
    *error = std::string("the view's ") + what + " " + QuoteForMessage(name) + " is over " +
             std::to_string(store::kMaxNameBytes) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

bool ParseColumn(std::string_view spec, store::Column* column, std::string* error) {
  std::string_view item = spec;
  *column = store::Column();
  while (true) {
    if (!column->categorized && TakeSuffix(&item, kCategory)) {
      column->categorized = true;
    } else if (!column->descending && TakeSuffix(&item, kDescending)) {
      column->descending = true;
    } else {
      break;
    }
  }
  if (item.ends_with(kCategory) || item.ends_with(kDescending)) {
    *error = "column " + QuoteForMessage(spec) + " gives a flag twice";
    return false;
  }
  if (!CheckItemName(item, spec, "column", error)) return false;
  column->item = std::string(item);
  return true;
}

bool ParseCondition(std::string_view spec, store::Condition* condition, std::string* error) {
  const size_t equals = spec.find('=');
  if (equals == std::string_view::npos) {
    *error = "selection " + QuoteForMessage(spec) + " is not of the form ITEM=TEXT";
    return false;
  }
  const std::string_view item = spec.substr(0, equals);
  if (!CheckItemName(item, spec, "selection", error)) return false;
  condition->item = std::string(item);
  condition->text = std::string(spec.substr(equals + 1));
  return true;
}

bool BuildView(std::string_view title, const std::vector<std::string>& selects,
               const std::vector<std::string>& columns, store::ViewDefinition* view,
               std::string* error) {
  *view = store::ViewDefinition::WithTitle(title);
  if (!CheckViewName(view->name, "name", error)) return false;
  for (const std::string& alias : view->aliases) {
    if (!CheckViewName(alias, "alias", error)) return false;
  }
  for (const std::string& spec : selects) {
    store::Condition condition;
    if (!ParseCondition(spec, &condition, error)) return false;
    view->selection.push_back(std::move(condition));
  }
  if (columns.empty()) {
    *error = "a view needs at least one --column";
    return false;
  }
  std::string first_plain;  // the item of the first column that is not categorized
  for (const std::string& spec : columns) {
    store::Column column;
    if (!ParseColumn(spec, &column, error)) return false;
    if (column.categorized && !first_plain.empty()) {
      *error = "the categorized column " + QuoteForMessage(column.item) +
               " follows the plain column " + QuoteForMessage(first_plain) +
               ": categorized columns come first";
      return false;
    }
    if (!column.categorized && first_plain.empty()) first_plain = column.item;
    view->columns.push_back(std::move(column));
  }
  if (store::Error invalid = view->Validate()) {
    *error = invalid.Message();
    return false;
  }
  return true;
}

std::string DescribeColumn(const store::Column& column) {
  std::string text = column.item;
  if (column.categorized) text.append(kCategory);
  if (column.descending) text.append(kDescending);
  return text;
}

std::string DescribeView(const store::ViewDefinition& view) {
  std::string line = view.name;
  for (const std::string& alias : view.aliases) line += "|" + alias;
  line += "  select: ";
  if (view.selection.empty()) line += "all";
  for (size_t i = 0; i < view.selection.size(); ++i) {
    if (i != 0) line += ", ";
    line += view.selection[i].item + "=" + view.selection[i].text;
  }
  line += "  columns: ";
  for (size_t i = 0; i < view.columns.size(); ++i) {
    if (i != 0) line += ", ";
    line += DescribeColumn(view.columns[i]);
  }
  return line;
}

}  // namespace docdb
