/*
 * Turns one document into the entries it has in a view. Make first asks the view whether it
 * selects the document, then has ChoicesFor gather the distinct values for each leading
 * categorized column, builds the key tail and summary that the document entries share, and steps
 * through the combinations of choices. The buffers are members reused from one document to the
 * next, so counts mark how much of them is in use and older contents may lie beyond.
 */
#include "store/engine/view_entries.h"

#include <algorithm>

#include "store/engine/sort_key.h"
#include "store/engine/summary_table.h"
#include "util/coding.h"

namespace store {
namespace {

// Up to this many entries of a categorized list are told apart by comparing their keys with
// each other's; a longer list's go through a hash set.
constexpr size_t kLinearDistinct = 16;

}  // namespace

std::vector<ViewEntry> ViewEntriesFor(const ViewDefinition& view, const Document& doc,
                                      const Collator& collator) {
  ViewEntryMaker maker;
  const std::span<const ViewEntry> made = maker.Make(view, doc, collator);
  return std::vector<ViewEntry>(made.begin(), made.end());
}

void ViewEntryMaker::ChoicesFor(const Column& column, const Document& doc, const Collator& collator,
                                Choices* out) {
  out->count = 0;
  // Hands out the slot after the counted ones without counting it, so a duplicate's slot is
  // reused. The list a, b, a ends with a count of 2: the third key is written to slot 2, matches
  // slot 0 and is not counted. The reference lasts only until the next call, which may grow
  // `slots`.
  auto slot = [out]() -> Choice& {
    if (out->count == out->slots.size()) out->slots.emplace_back();
    Choice& choice = out->slots[out->count];
    choice.key.clear();
    return choice;
  };
  const Value* value = doc.Find(column.item);
  if (value != nullptr && value->kind == ValueKind::kTextList) {
    const bool hashed = value->list.size() > kLinearDistinct;
    if (hashed) seen_.clear();
    for (const std::string& entry : value->list) {
      Choice& choice = slot();
      choice.value = nullptr;
      choice.list_entry = &entry;
      shown_.text.assign(entry);
      AppendValueKey(&shown_, column.descending, collator, &choice.key);
      bool fresh = true;
      if (hashed) {
        fresh = seen_.insert(choice.key).second;
      } else {
        for (size_t i = 0; i < out->count && fresh; ++i) fresh = out->slots[i].key != choice.key;
      }
      if (fresh) ++out->count;
    }
    if (out->count > 0) return;
    value = nullptr;  // an empty list files the document under the empty category
  }
  Choice& choice = slot();
  choice.value = value;
  choice.list_entry = nullptr;
  AppendValueKey(value, column.descending, collator, &choice.key);
  out->count = 1;
}

// List entries all go through the one shown_, so the result holds only until the next call; Make
// builds the summary from it at once.
const Value* ViewEntryMaker::Shown(const Choice& choice) {
  if (choice.list_entry == nullptr) return choice.value;
  shown_.text.assign(*choice.list_entry);
  return &shown_;
}

// A reused entry still holds an earlier document's contents, so the caller must set key, summary
// and level. The next call may move entries_ and end the reference.
ViewEntry& ViewEntryMaker::NextEntry() {
  if (count_ == entries_.size()) entries_.emplace_back();
  return entries_[count_++];
}

std::span<const ViewEntry> ViewEntryMaker::Make(const ViewDefinition& view, const Document& doc,
                                                const Collator& collator) {
  count_ = 0;
  if (!view.Selects(doc, collator)) return {};

  size_t categorized = 0;
  while (categorized < view.columns.size() && view.columns[categorized].categorized) ++categorized;

  if (choices_.size() < categorized) choices_.resize(categorized);
  bool one_combination = true;
  for (size_t c = 0; c < categorized; ++c) {
    ChoicesFor(view.columns[c], doc, collator, &choices_[c]);
    if (choices_[c].count > 1) one_combination = false;
  }

  // The plain columns give every document entry the same key tail and summary.
  plain_key_.clear();
  plain_values_.clear();
  for (size_t c = categorized; c < view.columns.size(); ++c) {
    const Value* value = doc.Find(view.columns[c].item);
    AppendValueKey(value, view.columns[c].descending, collator, &plain_key_);
    plain_values_.push_back(value);
  }
  util::PutBigEndian32(&plain_key_, doc.id);
  BuildSummaryTable(plain_values_, kMaxSummaryBytes, &plain_summary_);

  // A category entry met again in another combination is one entry. With one combination every
  // category key differs from the others in its length.
  category_keys_.clear();
  // With choices A, B and X, Y the loop visits AX, AY, BX, BY, making the category entries A, AX,
  // AY, B, BX, BY once each and four document entries, ten in all. With no categorized column it
  // runs once, for a single document entry.
  pick_.assign(categorized, 0);  // the current combination, an odometer
  while (true) {
    key_.clear();
    for (size_t c = 0; c < categorized; ++c) {
      const Choice& choice = choices_[c].slots[pick_[c]];
      key_ += choice.key;
      if (one_combination || category_keys_.insert(key_).second) {
        summary_values_.assign(c + 1, nullptr);
        summary_values_[c] = Shown(choice);
        ViewEntry& entry = NextEntry();
        entry.key.assign(key_);
        BuildSummaryTable(summary_values_, kMaxSummaryBytes, &entry.summary);
        entry.level = static_cast<int>(c + 1);
      }
    }
    ViewEntry& entry = NextEntry();
    entry.key.assign(key_);
    entry.key += plain_key_;
    entry.summary.assign(plain_summary_);
    entry.level = 0;

    // Advances the last column first; one that reaches its count returns to 0 and carries to the
    // column before it. Once every column has wrapped, c is 0 and the loop ends.
    size_t c = categorized;
    while (c > 0 && ++pick_[c - 1] == choices_[c - 1].count) pick_[--c] = 0;
    if (c == 0) break;
  }
  return {entries_.data(), count_};
}

// Repeated list entries are counted too, so lists of 300 and 400 entries give 120000 however many
// are alike.
uint64_t CategoryCombinations(const ViewDefinition& view, const Document& doc) {
  uint64_t product = 1;
  for (const Column& column : view.columns) {
    if (!column.categorized) break;
    const Value* value = doc.Find(column.item);
    // Such a column offers a single category and leaves the product alone. Skipping the empty list
    // also keeps n from being 0 in the division below.
    if (value == nullptr || value->kind != ValueKind::kTextList || value->list.empty()) continue;
    const uint64_t n = value->list.size();
    if (product > UINT64_MAX / n) return UINT64_MAX;
    product *= n;
  }
  return product;
}

}  // namespace store
