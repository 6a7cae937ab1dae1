// The entries one document contributes to one view, each with its sort key and its summary table
// in the entry buffer layout. Pure: the engine stores what this returns.
//
// A document entry's key is its column keys in column order followed by its number (big-endian,
// so ties go by number). A category entry's key is the keys of its categorized columns up to its
// level, a strict prefix of every key under it, so it sorts just ahead of them; the component
// keys are prefix-free and a descending column's key is the bitwise complement (sort_key.h).
//
// Summary tables (summary_table.h): a document entry holds the values of its plain columns in
// column order; a category entry at level k holds k values, empty for the outer levels and its own
// value last (a list entry's as a text, the empty category's empty). Category entries with equal
// keys are one entry: texts when canonically equivalent (collation.h), numbers and time/dates
// whenever equal as values (0 and -0, one instant written in two zones), showing the value of
// whichever document made the entry, as it stored it.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/document.h"
#include "store/engine/collation.h"
#include "store/view_definition.h"

namespace store {

// A summary table is at most this long, so that an entry (4-byte identifier and table) fits a
// batch. Texts are cut at a UTF-8 boundary to fit.
constexpr size_t kMaxSummaryBytes = 65531;

struct ViewEntry {
  std::string key;
  std::string summary;  // the summary table: length, count, value lengths, values
  int level = 0;        // 0 for a document entry, k >= 1 for a category entry at level k
};

// The document's entries: one document entry per distinct combination of its categorized values
// (a text list under each of its distinct entries, an absent item under the empty category), and
// for each, the category entries above it. An unselected document contributes nothing. Entries
// shared by several combinations appear once. The count is the product of the categorized columns'
// distinct entries, so several long categorized lists in one view multiply.
std::vector<ViewEntry> ViewEntriesFor(const ViewDefinition& view, const Document& doc,
                                      const Collator& collator);

// Gives the same entries as ViewEntriesFor for one document after another, keeping its entries'
// buffers and its own between documents, so that a bulk build allocates next to nothing for each.
// Used by one thread at a time.
class ViewEntryMaker {
 public:
  // Valid until the next call.
  std::span<const ViewEntry> Make(const ViewDefinition& view, const Document& doc,
                                  const Collator& collator);

 private:
  // One value a document offers a categorized column: its value (null for the empty category)
  // or the entry of its text list, and its component key.
  struct Choice {
    const Value* value = nullptr;
    const std::string* list_entry = nullptr;
    std::string key;
  };
  struct Choices {
    std::vector<Choice> slots;  // the first `count` in use
    size_t count = 0;
  };
  void ChoicesFor(const Column& column, const Document& doc, const Collator& collator,
                  Choices* out);
  const Value* Shown(const Choice& choice);
  ViewEntry& NextEntry();

  std::vector<ViewEntry> entries_;  // the first `count_` are the document's
  size_t count_ = 0;
  std::vector<Choices> choices_;
  std::unordered_set<std::string> seen_;  // a long list's entry keys
  std::set<std::string> category_keys_;   // made so far, when several combinations may share
  std::vector<size_t> pick_;
  std::vector<const Value*> plain_values_;
  std::vector<const Value*> summary_values_;
  std::string plain_key_;
  std::string plain_summary_;
  std::string key_;
  Value shown_;  // a list entry as a text
};

// Documents whose categorized lists would put them under more combinations than this are better
// refused by the writer (kBadArgument) than indexed: the entries multiply.
constexpr uint64_t kMaxCategoryCombinations = 100000;
// An upper bound on the document entries ViewEntriesFor gives: the product of the entry counts of
// the categorized columns' lists, saturating at UINT64_MAX. Cheap; builds no keys.
uint64_t CategoryCombinations(const ViewDefinition& view, const Document& doc);

}  // namespace store
