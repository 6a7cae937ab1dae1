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
  // "0 documents", "1 document (number 7)", "3 documents (numbers 1 to 9)".
  std::string Describe() const {
    if (documents == 0) return "0 documents";
    if (documents == 1) return "1 document (number " + std::to_string(lowest) + ")";
    return std::to_string(documents) + " documents (numbers " + std::to_string(lowest) + " to " +
           std::to_string(highest) + ")";
  }
};

}  // namespace docdb
