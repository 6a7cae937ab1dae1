// Counts the documents a command handled and the range of their numbers, for its summary line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace docdb {

struct Tally {
  uint64_t documents = 0;
  uint32_t lowest = 0;
  uint32_t highest = 0;

  void Add(uint32_t id) {
    lowest = documents == 0 ? id : std::min(lowest, id);
    highest = documents == 0 ? id : std::max(highest, id);
    ++documents;
  }
  // "0 documents", "1 document (number 7)", "2 documents (numbers 1 and 5)", "3 documents
  // (numbers 1 to 3)", "3 documents (lowest number 1, highest 9)": "to" only for every number in
  // between. Each number counts once.
  std::string Describe() const {
    if (documents == 0) return "0 documents";
    const std::string low = std::to_string(lowest), high = std::to_string(highest);
    if (documents == 1) return "1 document (number " + low + ")";
    const std::string count = std::to_string(documents) + " documents ";
    if (documents == 2) return count + "(numbers " + low + " and " + high + ")";
    if (documents == uint64_t{highest} - lowest + 1) {
      return count + "(numbers " + low + " to " + high + ")";
    }
    return count + "(lowest number " + low + ", highest " + high + ")";
  }
};

}  // namespace docdb
