// Sorts a bulk build's row references into index order (RowLess) without comparing whole keys:
// the rows of one category share a long key prefix (the category's collation key), so a sort that
// compares keys from their first byte spends nearly every comparison on those shared bytes, each
// time reaching into rows scattered through memory. This one sorts on eight-byte pieces of the
// keys, skipping what a run of rows shares, and touches each row a few times in all.
// Pure; owned by the caller's thread.
#pragma once

#include <span>

#include "store/engine/packed_rows.h"

namespace store {

// Afterwards `rows` is in RowLess order, each reference as it was (its view and prefix kept).
// Rows with equal views and keys end in an unspecified order among themselves, as with std::sort.
void SortRows(std::span<RowRef> rows);

}  // namespace store
