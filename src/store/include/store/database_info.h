// A description of a database as Database::Describe reads it: its storage, its size, its views
// and the collation its indexes follow. Plain values owned by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/view_definition.h"

namespace store {

struct DatabaseInfo {
  std::string storage;  // "SQLite file", "PostgreSQL"
  uint32_t format = 0;  // the store's format number
  uint64_t documents = 0;
  uint64_t bytes = 0;       // the room it takes on disk; 0 when the storage cannot tell
  std::string collation;    // the collation this version sorts by, with its version
  std::string index_rules;  // the rules the stored indexes were made under; empty when unknown
  bool index_rules_current = false;  // they are this version's (a writer rebuilds them if not)
  struct View {
    uint32_t id = 0;
    ViewDefinition definition;
    uint64_t entries = 0;  // as the writers counted them
  };
  std::vector<View> views;  // in ascending number
};

}  // namespace store
