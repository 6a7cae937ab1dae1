/*
 * Finds the items a view names that no document has, and suggests a similar name that does occur.
 * MissingItemWarnings walks the documents, collecting the names it sees and striking them off the
 * wanted ones; for what remains it asks NearestName, which ranks the collected names by Distance.
 */
#include "docdb/item_hints.h"

#include <algorithm>
#include <set>

#include "docdb/json_writer.h"

namespace docdb {
namespace {

// Edits (insertions, deletions, substitutions and swaps of neighbouring bytes) between two
// names, ASCII letters of either case counting as alike.
size_t Distance(const std::string& a, const std::string& b) {
  auto same = [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  };
  // d[i][j] is the distance between the first i bytes of a and the first j bytes of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // A swap costs one edit: "form" and "from" are 1 apart, by way of d[1][1] + 1, instead of 2.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestName(const std::string& wanted, const std::vector<std::string>& names) {
  // Short names allow fewer edits: up to 3 bytes none but letter case, up to 6 one, beyond that
  // two. Starting best_distance one above the limit rejects names further off, and a tie keeps the
  // earlier name.
  const size_t most = wanted.size() <= 3 ? 0 : wanted.size() <= 6 ? 1 : 2;
  std::string best;
  size_t best_distance = most + 1;
  for (const std::string& name : names) {
    const size_t d = Distance(wanted, name);
    if (d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

std::vector<std::string> MissingItemWarnings(store::Database* db,
                                             const store::ViewDefinition& view) {
  std::vector<std::string> items;  // in the order the view names them
  for (const store::Column& column : view.columns) items.push_back(column.item);
  for (const store::Condition& condition : view.selection) items.push_back(condition.item);
  std::set<std::string> wanted(items.begin(), items.end());
  std::set<std::string> seen;
  bool any_document = false;
  const store::Error stop(store::kOk + 1);  // ends the walk once every item was met
  const store::Error walked = db->ForEachDocument([&](const store::Document& doc) {
    any_document = true;
    for (const store::Item& item : doc.items) {
      seen.insert(item.name);
      wanted.erase(item.name);
    }
    return wanted.empty() ? stop : store::Error();
  });
  std::vector<std::string> warnings;
  // After a failed walk the names seen may be incomplete, and without documents each item would
  // count as missing, so neither case warns.
  if ((walked && walked.code() != stop.code()) || !any_document) return warnings;
  const std::vector<std::string> names(seen.begin(), seen.end());
  for (const std::string& item : items) {
    if (wanted.erase(item) == 0) continue;  // met, or warned of already
    std::string line = "warning: no document has an item " + QuoteForMessage(item);
    const std::string near = NearestName(item, names);
    if (!near.empty()) line += "; did you mean " + QuoteForMessage(near) + "?";
    warnings.push_back(line);
  }
  return warnings;
}

}  // namespace docdb
