// Warnings for a view whose columns or selection name an item that no document has, each with
// the item's likely intended spelling when a document has one near it ("customer" for
// "Customer"). The view stays defined; the warnings only say what it will show.
#pragma once

#include <string>
#include <vector>

#include "store/database.h"

namespace docdb {

// One line per item of `view` that no document in `db` has, without its line end. Reads the
// documents until every item is found, so a view of items that are there costs a few documents;
// an empty database gets no warnings. A failure to read gives none either: the view is defined.
std::vector<std::string> MissingItemWarnings(store::Database* db,
                                             const store::ViewDefinition& view);

// Of `names`, the one nearest to `wanted`: the same ignoring case, or at most two edits away
// (fewer for short names); empty when none is that near.
std::string NearestName(const std::string& wanted, const std::vector<std::string>& names);

}  // namespace docdb
