// Texts that look alike, as UTF-8 bytes: spellings that are canonically equivalent, which the
// store must sort, categorize, select and name as one text, and look-alikes that are not, which
// it must keep apart. Shared by the store's tests and the whole-program tests.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct Spellings {
  const char* what;
  std::vector<std::string> spellings;  // the first is the composed form
};

// Each row's spellings are canonically equivalent to one another and to nothing in another row.
inline const std::vector<Spellings>& EquivalentSpellings() {
  static const std::vector<Spellings> rows = {
      {"acute precomposed or combining", {"Caf\xC3\xA9", "Cafe\xCC\x81"}},
      // Việt: the dot below and the circumflex in either order, or both in the letter.
      {"two marks in either order",
       {"Vi\xE1\xBB\x87t", "Vie\xCC\xA3\xCC\x82t", "Vie\xCC\x82\xCC\xA3t",
        "Vi\xE1\xBA\xB9\xCC\x82t"}},
      // A composed accent above ahead of a mark below that does not compose: still one text.
      {"composed accent before a mark below", {"\xC3\xA1\xCC\x96x", "a\xCC\x96\xCC\x81x"}},
      // 한: the syllable, or its three jamo.
      {"Hangul syllable or jamo", {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"}},
      // Å, A and a combining ring, and the angstrom sign, which decomposes to Å.
      {"ring above and the angstrom sign",
       {"\xC3\x85ngstr", "A\xCC\x8Angstr",
        "\xE2\x84\xAB"
        "ngstr"}},
  };
  return rows;
}

// Pairs that look alike, or nearly, and are different texts.
inline const std::vector<Spellings>& DistinctLookAlikes() {
  static const std::vector<Spellings> rows = {
      {"accent or none", {"Caf\xC3\xA9", "Cafe"}},
      // Two marks above both attach at the same place: their order is part of the text.
      {"acute and grave in either order", {"Ta\xCC\x81\xCC\x80", "Ta\xCC\x80\xCC\x81"}},
      {"ligature fi or f and i", {"\xEF\xAC\x81n", "fin"}},  // compatibility, not canonical
      {"a zero width space", {"Nord\xE2\x80\x8B", "Nord"}},
  };
  return rows;
}

}  // namespace testing_support
