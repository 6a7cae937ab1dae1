/*
 * Builds the statement that imports a snapshot, refusing a name that is empty, too long or holds a
 * character such as a quote.
 */
#include "store/postgres/snapshot_name.h"

namespace store {

bool IsSnapshotName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxSnapshotName &&
         name.find_first_not_of("0123456789ABCDEFabcdef-") == std::string_view::npos;
}

std::optional<std::string> SetSnapshotStatement(std::string_view name) {
  if (!IsSnapshotName(name)) return std::nullopt;
  return "SET TRANSACTION SNAPSHOT '" + std::string(name) + "'";
}

}  // namespace store
