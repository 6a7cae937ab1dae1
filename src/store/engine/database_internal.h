// What the engine's files share below database.h: the metadata names the database and its write
// transactions keep, the stored views and counters they read, and the row layout a view reader
// hands from its reading half to its assembling half. Private to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/error.h"

namespace store {

class Backend;

// The rules the stored index rows were made under (IndexRulesVersion); the name predates the
// rules other than the collator's.
inline constexpr char kMetaCollation[] = "collation";
inline constexpr char kMetaNextDocument[] = "next_document";  // first number never given out
inline constexpr char kMetaNextCategory[] = "next_category";  // likewise, without bit 31
// Above every view number given out, once one was deleted: numbers are not given out again.
inline constexpr char kMetaNextView[] = "next_view";

// The stored views in ascending id; kDamaged naming the view whose record fails its checks.
Error LoadViews(Backend* backend, std::vector<ViewInfo>* views);
// A stored decimal counter; *found false when there is none.
Error GetCounter(Backend* backend, const char* name, uint32_t* value, bool* found);

// Each row in a RowBatch: id, checksum, key size and summary size, then the key and the summary.
constexpr size_t kRowHeader = 16;
Error DamagedIndex(uint32_t view_id);

}  // namespace store
