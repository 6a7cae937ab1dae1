/*
 * Compares a typed word with known names by edit distance, after both are stripped of leading
 * dashes and lowercased. NearMisses keeps the closest names within an allowance that depends on
 * the word's length, and falls back to a prefix match when there are none. DidYouMean turns such a
 * list into a question for a message.
 */
#include "docdb/near_miss.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "docdb/json_writer.h"

namespace docdb {
namespace {

std::string Folded(std::string_view word) {
  while (word.starts_with("-")) word.remove_prefix(1);
  std::string folded(word);
  // tolower is undefined for negative values, which a plain char may hold for bytes above 127.
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Edits (a letter changed, added, removed, or two neighbours swapped) from `a` to `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits between the first i letters of `a` and the first j of `b`.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap of neighbours costs one edit instead of two changes: "veiw" against "view" meets
      // this at i = j = 3 and gets d[1][1] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::vector<std::string> NearMisses(std::string_view typed, const std::vector<std::string>& names) {
  const std::string word = Folded(typed);
  if (word.empty()) return {};
  // One slip in a short word, two in a longer one, none in a letter or two: more would suggest
  // unrelated names.
  const size_t allowed = word.size() < 3 ? 0 : word.size() < 5 ? 1 : 2;
  size_t best = std::numeric_limits<size_t>::max();
  std::vector<std::string> nearest;
  for (const std::string& name : names) {
    const size_t distance = EditDistance(word, Folded(name));
    if (distance > allowed || distance > best) continue;
    if (distance < best) nearest.clear();
    best = distance;
    nearest.push_back(name);
  }
  if (!nearest.empty() || word.size() < 3) return nearest;
  // A typed "cat" is five edits from "--category" but is its beginning. Two names with that
  // beginning leave the choice open, so neither is suggested.
  for (const std::string& name : names) {
    if (Folded(name).starts_with(word)) nearest.push_back(name);
  }
  if (nearest.size() > 1) nearest.clear();
  return nearest;
}

std::string DidYouMean(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string text = "did you mean ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += QuoteForMessage(names[i]);
  }
  return text + "?";
}

}  // namespace docdb
