#include "store/engine/view_entries.h"

#include <optional>
#include <set>

#include "store/engine/sort_key.h"
#include "store/engine/summary_table.h"
#include "util/coding.h"

namespace store {
namespace {

// One value a document offers a categorized column: its summary value (absent for the empty
// category) and its component key.
struct CategoryChoice {
  std::optional<Value> value;
  std::string key;
};

std::vector<CategoryChoice> ChoicesFor(const Column& column, const Document& doc,
                                       const Collator& collator) {
  std::vector<CategoryChoice> choices;
  const Value* value = doc.Find(column.item);
  if (value != nullptr && value->kind == ValueKind::kTextList) {
    std::set<std::string> seen;
    for (const std::string& entry : value->list) {
      CategoryChoice choice{Value::Text(entry), {}};
      AppendValueKey(&*choice.value, column.descending, collator, &choice.key);
      if (seen.insert(choice.key).second) choices.push_back(std::move(choice));
    }
    if (!choices.empty()) return choices;
    value = nullptr;  // an empty list files the document under the empty category
  }
  CategoryChoice choice;
  if (value != nullptr) choice.value = *value;
  AppendValueKey(value, column.descending, collator, &choice.key);
  choices.push_back(std::move(choice));
  return choices;
}

}  // namespace

std::vector<ViewEntry> ViewEntriesFor(const ViewDefinition& view, const Document& doc,
                                      const Collator& collator) {
  std::vector<ViewEntry> entries;
  if (!view.Selects(doc, collator)) return entries;

  size_t categorized = 0;
  while (categorized < view.columns.size() && view.columns[categorized].categorized) ++categorized;

  std::vector<std::vector<CategoryChoice>> choices;
  for (size_t c = 0; c < categorized; ++c) {
    choices.push_back(ChoicesFor(view.columns[c], doc, collator));
  }

  // The plain columns give every document entry the same key tail and summary.
  std::string plain_key;
  std::vector<const Value*> plain_values;
  for (size_t c = categorized; c < view.columns.size(); ++c) {
    const Value* value = doc.Find(view.columns[c].item);
    AppendValueKey(value, view.columns[c].descending, collator, &plain_key);
    plain_values.push_back(value);
  }
  util::PutBigEndian32(&plain_key, doc.id);
  const std::string plain_summary = BuildSummaryTable(plain_values, kMaxSummaryBytes);

  std::set<std::string> category_keys;
  std::vector<size_t> pick(categorized, 0);  // the current combination, an odometer
  while (true) {
    std::string key;
    std::vector<const Value*> summary_values;
    for (size_t c = 0; c < categorized; ++c) {
      const CategoryChoice& choice = choices[c][pick[c]];
      key += choice.key;
      summary_values.push_back(nullptr);
      if (category_keys.insert(key).second) {
        summary_values.back() = choice.value ? &*choice.value : nullptr;
        entries.push_back(
            {key, BuildSummaryTable(summary_values, kMaxSummaryBytes), static_cast<int>(c + 1)});
        summary_values.back() = nullptr;
      }
    }
    entries.push_back({key + plain_key, plain_summary, 0});

    size_t c = categorized;
    while (c > 0 && ++pick[c - 1] == choices[c - 1].size()) pick[--c] = 0;
    if (c == 0) break;
  }
  return entries;
}

uint64_t CategoryCombinations(const ViewDefinition& view, const Document& doc) {
  uint64_t product = 1;
  for (const Column& column : view.columns) {
    if (!column.categorized) break;
    const Value* value = doc.Find(column.item);
    if (value == nullptr || value->kind != ValueKind::kTextList || value->list.empty()) continue;
    const uint64_t n = value->list.size();
    if (product > UINT64_MAX / n) return UINT64_MAX;
    product *= n;
  }
  return product;
}

}  // namespace store
