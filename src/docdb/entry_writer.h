// The lines of `docdb list`: a view's entries written for programs, as JSON Lines, CSV (RFC 4180)
// or tab-separated values, every value whole and of its own kind. Pure: appends to a string.
//
// A document entry is its number ("$id") and its plain columns' values; a category entry at level
// k is that level ("$category", 1 for the outermost) and its value, under the k-th categorized
// column. In JSON an entry's line holds just those fields, an absent value as null. CSV and TSV
// lines hold every field, "$id", "$category" and each column in the view's order, the ones an
// entry has not left empty, as an absent value is. Columns are named by their items; a repeated
// item's later columns get "#2", "#3", ...
#pragma once

#include <string>
#include <vector>

#include "store/listed_entry.h"
#include "store/view_definition.h"

namespace docdb {

enum class ListFormat { kJsonLines, kCsv, kTsv };

class EntryWriter {
 public:
  EntryWriter(ListFormat format, const store::ViewDefinition& view);
  // The header row of CSV and TSV; nothing for JSON Lines.
  void AppendHeader(std::string* out) const;
  // False, appending nothing and with *error saying why, for a value that cannot be written (a
  // number that is not finite, a damaged time/date).
  bool AppendEntry(const store::ListedEntry& entry, std::string* out, std::string* error) const;

 private:
  void AppendField(const std::string& text, bool first, std::string* out) const;
  ListFormat format_;
  std::vector<std::string> names_;   // the columns' field names, a repeated item's made unique
  std::vector<size_t> category_at_;  // the column of each categorized level
  std::vector<size_t> plain_at_;     // the column of each plain value
};

}  // namespace docdb
