/*
 * Steps shared by the writers of index rows: decoding a stored body, refusing a document with too
 * many category combinations, reducing old and new entries to their difference, and computing the
 * checksum that seals a row.
 */
#include "store/engine/index_rows.h"

#include "store/engine/crc32c.h"
#include "store/engine/document_codec.h"
#include "store/engine/view_entries.h"
#include "util/coding.h"

namespace store {

uint32_t EntryChecksum(uint32_t id, std::string_view key, std::string_view summary) {
  uint8_t le[4];
  util::EncodeFixed32(le, id);
  uint32_t crc = Crc32c(0, le, 4);
  // Each call continues from the previous CRC, so the result covers id, key and summary end to end
  // without copying them into one buffer.
  crc = Crc32c(crc, key.data(), key.size());
  return Crc32c(crc, summary.data(), summary.size());
}

Error CheckCombinations(const ViewInfo& view, const Document& doc) {
  if (CategoryCombinations(view.definition, doc) <= kMaxCategoryCombinations) return Error();
  return Error(kBadArgument, (doc.id != 0 ? "document " + std::to_string(doc.id) : "a document") +
                                 " falls under too many categories in view " +
                                 view.definition.name);
}

void KeepChangedEntries(std::vector<ViewEntry>* removed, std::vector<ViewEntry>* added) {
  if (removed->empty() || added->empty()) return;
  std::vector<ViewEntry> kept_removed, kept_added;
  std::vector<bool> matched(added->size(), false);
  for (ViewEntry& old_entry : *removed) {
    bool same = false;
    // Each added entry pairs with at most one removed entry, so duplicates are counted: two equal
    // old entries against one new one leave one in *removed.
    for (size_t i = 0; i < added->size() && !same; ++i) {
      const ViewEntry& entry = (*added)[i];
      if (!matched[i] && entry.key == old_entry.key && entry.summary == old_entry.summary &&
          entry.level == old_entry.level) {
        matched[i] = same = true;
      }
    }
    if (!same) kept_removed.push_back(std::move(old_entry));
  }
  for (size_t i = 0; i < added->size(); ++i) {
    if (!matched[i]) kept_added.push_back(std::move((*added)[i]));
  }
  *removed = std::move(kept_removed);
  *added = std::move(kept_added);
}

Error DecodeStored(uint32_t id, std::string_view stored, const TextTable* texts, Document* doc) {
  if (Error e = DecodeDocument(stored, texts, doc)) {
    // The decoder's error code is kept; its text gives way to the document's number.
    return Error(e.code(), "document " + std::to_string(id));
  }
  doc->id = id;
  return Error();
}

}  // namespace store
