// Limits of the engine that tests lower to reach paths that only large databases reach
// otherwise. Process-wide; set them before opening databases.
#pragma once

#include <cstddef>

namespace store {

// Bytes of index rows that building a whole view index sorts in memory; past that they are
// sorted in runs written to a temporary file and merged back.
size_t IndexSortBudget();
void SetIndexSortBudget(size_t bytes);

// Bytes of entries (as a batch counts them) between two split keys that building a whole view
// index records, the points at which a listing may cut the walk into ranges read side by side
// (database_internal.h). A small value gives a small view several ranges.
size_t IndexSplitBytes();
void SetIndexSplitBytes(size_t bytes);

// Connections a listing reads one view on at once, each on a thread of its own, when the view
// has split keys: up to 3, and no more than the machine has processors.
size_t ReadLanes();
void SetReadLanes(size_t lanes);

}  // namespace store
