/*
 * Picks a file path or a new server database for each location; the databases stay owned by
 * Locations, and `name` matters only for files.
 */
#include "support/locations.h"

namespace testing_support {

const char* BackingName(Backing backing) { return backing == Backing::kFile ? "file" : "server"; }

void PrintTo(Backing backing, std::ostream* out) { *out << BackingName(backing); }

std::string Locations::Make(const std::string& name) {
  if (backing_ == Backing::kFile) return dir_.File(name);
  databases_.push_back(std::make_unique<PgDatabase>());
  return databases_.back()->uri();
}

}  // namespace testing_support
