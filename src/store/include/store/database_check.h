// What Database::Check finds when it reads a whole database: each problem in words, and what it
// read. Plain values owned by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace store {

struct ViewCheck {
  std::string name;
  uint64_t entries = 0;  // index rows read
  // Index rows against the entries its documents give: missing, one too many, out of key order,
  // other than the documents give (values, number, or a category's count of documents), a
  // failed checksum; and whether the count the writers kept is not the rows there are.
  uint64_t missing = 0, extra = 0, out_of_order = 0, differing = 0, bad_checksum = 0;
  bool wrong_count = false;
  bool unreadable = false;  // the walk of its rows failed part way
  bool Sound() const {
    return missing + extra + out_of_order + differing + bad_checksum == 0 && !wrong_count &&
           !unreadable;
  }
};

struct CheckReport {
  uint64_t documents = 0;  // documents read
  uint64_t damaged_documents = 0;
  std::vector<ViewCheck> views;  // the views checked, in ascending number
  // Every problem found, one sentence each; the first few of each kind in a view name their row
  // or document, the rest are counted. Empty when the database is sound.
  std::vector<std::string> problems;
  bool Sound() const { return problems.empty(); }
};

}  // namespace store
