// Limits of the engine that tests lower to reach paths that only large databases reach
// otherwise. Process-wide; set them before opening databases.
#pragma once

#include <cstddef>

namespace store {

// Bytes of index rows that building a whole view index sorts in memory; past that they are
// sorted in runs written to a temporary file and merged back.
size_t IndexSortBudget();
void SetIndexSortBudget(size_t bytes);

}  // namespace store
