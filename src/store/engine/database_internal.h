// What the engine's files share below database.h: the metadata names the database and its write
// transactions keep, the split keys, and the stored views and counters they read. Private to the
// engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// Category entries looked up (GetEntries), and recounted, a call at a time, by the index builder
// and the check: on a server one statement each, where a key at a time cost a round trip per
// category, seconds for a column of many values.
inline constexpr size_t kCategoryKeysPerCall = 4096;

// A view's split keys: strictly rising keys that the index builder picked while it wrote a whole
// index in key order, one every Options::index_split_bytes of entries (each the shortest that falls
// between two rows there), and that a listing cuts its walk at into ranges read side by side.
// Stored under SplitKeysName as the keys, each after its length (a varint). Any key is a valid
// place to cut, so keys that later writes made stale leave the ranges uneven, never wrong; a view
// without them (made by an earlier version, or too small to cut) is read as one range. Clearing a
// view's index clears them.
std::string SplitKeysName(uint32_t view_id);
std::string EncodeSplitKeys(const std::vector<std::string>& keys);
// The keys of a stored value as (offset, size) pairs into it; false, and nothing, when the value
// is not a list of strictly rising keys, which is then ignored.
bool DecodeSplitKeys(std::string_view value, std::vector<std::pair<uint32_t, uint32_t>>* keys);

// Picks a view's split keys from its rows as they are written, in key order.
class SplitPicker {
 public:
  // A key every `stride` bytes of entries, or fewer when that would make too many.
  explicit SplitPicker(size_t stride);
  void Add(std::string_view key, size_t entry_bytes);
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  size_t stride_;         // entry bytes between two keys; doubles when keys_ grows too long
  size_t since_ = 0;      // entry bytes since the last key
  std::string previous_;  // the key of the row before
  std::vector<std::string> keys_;
};

// The stored views in ascending id; kDamaged naming the view whose record fails its checks.
Error LoadViews(Backend* backend, std::vector<ViewInfo>* views);
// A stored decimal counter; *found false when there is none.
Error GetCounter(Backend* backend, const char* name, uint32_t* value, bool* found);

}  // namespace store
