// The rows of a view in key order from two cursors over disjoint sets of its rows, each in key
// order: a view's partition (keys a B-tree row takes) and its rows of long keys (long_entries.h).
// The first cursor's rows go to the sink as that cursor hands them out, never copied; the
// second's, the rare ones, are copied one at a time. Owns both cursors.
#pragma once

#include <memory>

#include "store/backend/backend.h"

namespace store {

std::unique_ptr<EntryCursor> MergedEntryCursor(std::unique_ptr<EntryCursor> first,
                                               std::unique_ptr<EntryCursor> second);

}  // namespace store
