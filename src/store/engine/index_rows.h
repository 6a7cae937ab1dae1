// What the engine adds to a view entry to make it an index row, shared by the paths that write
// rows one document at a time (write_transaction.cc) and many at once (index_builder.cc).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/backend/backend.h"
#include "store/database.h"
#include "store/document.h"
#include "store/engine/text_table.h"
#include "store/engine/view_entries.h"
#include "store/error.h"
#include "util/entry_format.h"

namespace store {

constexpr uint32_t kCategoryBit = util::kCategoryEntryBit;
constexpr uint32_t kMaxCategoryNumber = 0x7FFFFFFF;

// CRC-32C of the id (4 bytes, little-endian), the key and the summary table: a row whose key
// was damaged would be listed out of its place.
uint32_t EntryChecksum(uint32_t id, std::string_view key, std::string_view summary);

// The index row of an entry, sealed with its checksum; its views point into `key` and `summary`.
inline EntryRow MakeEntryRow(uint32_t id, std::string_view key, std::string_view summary,
                             uint32_t refs) {
  return EntryRow{key, id, summary, EntryChecksum(id, key, summary), refs};
}

// Index rows added (positive) or removed per view in a transaction, kept in the views' entry
// counts at commit.
using EntryCountChanges = std::map<uint32_t, int64_t>;

// The category entries that a run of documents new to the store contributes to one view, by key:
// how many of them fall under it, and the summary of the lowest numbered, which a new entry shows
// (canonically equivalent spellings and one instant in two zones share a key).
struct CategoryTally {
  uint32_t documents = 0;
  uint32_t shown_document = 0;
  std::string summary;
};
// Per view, in the order of the views they were gathered for.
using CategoryTallies = std::vector<std::unordered_map<std::string, CategoryTally>>;

// A document whose categorized lists multiply into too many entries is refused, not indexed.
Error CheckCombinations(const ViewInfo& view, const Document& doc);

// Leaves in *removed the entries of a document's old version that its new version lacks, and in
// *added those that are new: an entry the same in both (key, summary and level) needs no write.
void KeepChangedEntries(std::vector<ViewEntry>* removed, std::vector<ViewEntry>* added);

// Decodes a stored document and gives it its number; damage names the document. `texts`: the
// store's table of shared texts, or null when it keeps none.
Error DecodeStored(uint32_t id, std::string_view stored, const TextTable* texts, Document* doc);

// The numbers of category entries: each new category entry takes the next, for good.
struct CategoryNumbers {
  uint32_t next = 1;
  bool changed = false;
  Error Take(uint32_t* id) {
    if (next > kMaxCategoryNumber) return Error(kDocumentIdExhausted, "category entries");
    *id = kCategoryBit | next++;
    changed = true;
    return Error();
  }
};

}  // namespace store
